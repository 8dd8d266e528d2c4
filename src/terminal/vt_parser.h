#pragma once

#include "terminal/utf8_decoder.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::terminal {

// Parameters of a control sequence (CSI or DCS). Values are saturated; missing values read
// as -1. A value separated from the one before by ':' is a sub-parameter of it.
struct ControlSequence {
    static constexpr int kMaxParameters = 32;
    static constexpr int32_t kMaxValue = 65535;

    int count = 0;
    int32_t values[kMaxParameters];
    bool isSubParameter[kMaxParameters];
    char privateMarker = 0; // '?', '>', '<', '=' or 0
    char intermediates[2] = {0, 0};
    int intermediateCount = 0;
    char final = 0;

    // The value at `index`, or `fallback` when it is missing or 0 (the usual CSI default).
    int32_t get(int index, int32_t fallback) const {
        if (index >= count || values[index] <= 0)
            return fallback;
        return values[index];
    }
    // The value at `index` as given (-1 when missing).
    int32_t raw(int index) const { return index < count ? values[index] : -1; }
    char intermediate() const { return intermediateCount ? intermediates[0] : 0; }
};

// What the parser hands on. Printable text arrives in runs: plain ASCII as bytes, text with
// other characters decoded (printable code points only: no C0 or C1 controls, no DEL).
class VtHandler {
public:
    virtual ~VtHandler() = default;
    virtual void printAscii(const char* text, size_t length) = 0;
    virtual void print(const char32_t* text, size_t length) = 0;
    virtual void execute(uint8_t control) = 0; // C0 controls and C1 controls (0x80–0x9F)
    virtual void escDispatch(std::string_view intermediates, char final) = 0;
    virtual void csiDispatch(const ControlSequence& sequence) = 0;
    virtual void oscDispatch(std::string_view data) = 0;
    virtual void dcsDispatch(const ControlSequence& sequence, std::string_view data) = 0;
};

// A VT500-style parser state machine over UTF-8 input: ground, escape, CSI with
// parameters, sub-parameters and intermediates, OSC, DCS, SOS/PM/APC strings, C0 and C1
// controls, CAN and SUB. Any byte sequence is accepted; memory is bounded because
// parameters, intermediates and string payloads are capped.
class VtParser {
public:
    static constexpr size_t kMaxStringLength = 4096;

    explicit VtParser(VtHandler& handler) : handler_(handler) { clearSequence(); }

    void feed(std::string_view bytes);
    void reset();

private:
    enum class State : uint8_t {
        Ground,
        Escape,
        EscapeIntermediate,
        CsiEntry,
        CsiParam,
        CsiIntermediate,
        CsiIgnore,
        DcsEntry,
        DcsParam,
        DcsIntermediate,
        DcsPassthrough,
        DcsIgnore,
        OscString,
        IgnoredString, // SOS, PM, APC
    };

    void process(char32_t codePoint);
    size_t printTextRun(const char* data, size_t size);
    size_t parseCompleteCsi(const char* data, size_t size);
    bool processAnywhere(char32_t codePoint);
    void clearSequence();
    void collectIntermediate(char32_t c);
    void paramDigit(char32_t c);
    void paramSeparator(bool subParameter);
    void addParameter(bool subParameter);
    void endString();
    void appendString(char32_t c);

    static constexpr size_t kRunLength = 256;

    VtHandler& handler_;
    Utf8Decoder decoder_;
    char32_t run_[kRunLength];
    State state_ = State::Ground;
    ControlSequence sequence_;
    bool parameterOverflow_ = false;
    bool intermediateOverflow_ = false;
    std::string string_;
};

} // namespace corvane::terminal
