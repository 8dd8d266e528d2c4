#pragma once

#include "terminal/key_encoder.h"
#include "terminal/terminal_screen.h"
#include "terminal/vt_parser.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace corvane::terminal {

// Modes a program switches with SM/RM and DECSET/DECRST that concern input and display
// (the ones that change how text is written live in the screen).
struct TerminalModes {
    bool lineFeedNewLine = false;       // LNM (20)
    bool applicationCursorKeys = false; // DECCKM (?1)
    bool applicationKeypad = false;     // DECKPAM / DECKPNM
    bool reverseVideo = false;          // DECSCNM (?5)
    bool cursorVisible = true;          // DECTCEM (?25)
    bool cursorBlinking = false;        // ?12
    MouseTracking mouseTracking = MouseTracking::Off;
    MouseEncoding mouseEncoding = MouseEncoding::Default;
    bool focusEvents = false;    // ?1004
    bool bracketedPaste = false; // ?2004
    bool operator==(const TerminalModes&) const = default;
};

// An xterm-256color terminal emulator: fed the bytes a host sends, it keeps the screen;
// keys, mouse, pastes and the replies to queries leave through `onOutput`.
class Terminal : private VtHandler {
public:
    Terminal(int columns = 80, int rows = 24);
    ~Terminal() override;

    // Output of the host (arbitrary chunks; UTF-8 split across chunks is fine).
    void write(std::string_view bytes);
    void resize(int columns, int rows);

    // The output action: bytes for the host.
    std::function<void(std::string_view)> onOutput;
    std::function<void(const std::string&)> onTitleChanged;
    std::function<void()> onBell;

    const std::string& title() const { return title_; }
    const std::string& iconName() const { return iconName_; }

    // ---- input -----------------------------------------------------------------------
    // Text typed by the user, handed to the output action.
    virtual void textInput(std::string_view text);
    // Text pasted by the user: wrapped in bracketed-paste markers when the program asked
    // for them, else handed to textInput.
    virtual void paste(std::string_view text);
    void keyInput(TerminalKey key, unsigned modifiers);
    void characterInput(char32_t character, unsigned modifiers);
    void keypadInput(char key, unsigned modifiers);
    // Reports a mouse event when the program asked for it; returns whether it did.
    bool mouseInput(const MouseEvent& event);
    // The wheel: `lines` > 0 scrolls up (towards older output), < 0 down. On the
    // alternate screen it goes to the program, as mouse-wheel reports when mouse reporting
    // is on, else as one arrow key per line, and true is returned; on the main screen
    // false is returned and the view scrolls its scroll-back.
    bool wheelInput(int lines, int column, int row, unsigned modifiers);
    void focusChanged(bool focused);

    // ---- state -----------------------------------------------------------------------
    const TerminalScreen& screen() const { return screen_; }
    TerminalScreen& screen() { return screen_; }
    const TerminalModes& modes() const { return modes_; }
    int columns() const { return screen_.columns(); }
    int rows() const { return screen_.rows(); }
    // Grows whenever anything visible may have changed.
    uint64_t version() const { return version_; }

protected:
    void sendToHost(std::string_view bytes);

private:
    enum class Charset : uint8_t { Ascii, DecGraphics, British };

    // VtHandler
    void printAscii(const char* text, size_t length) override;
    void print(const char32_t* text, size_t length) override;
    void execute(uint8_t control) override;
    void escDispatch(std::string_view intermediates, char final) override;
    void csiDispatch(const ControlSequence& sequence) override;
    void oscDispatch(std::string_view data) override;
    void dcsDispatch(const ControlSequence& sequence, std::string_view data) override;

    struct Mode;
    static const Mode* findMode(int number, bool isPrivate);
    static bool isOnAlternateScreen(const Terminal& terminal);
    void setMode(int number, bool isPrivate, bool on);
    int modeState(int number, bool isPrivate) const;
    void setMouseTracking(MouseTracking tracking, bool on);
    void setMouseEncoding(MouseEncoding encoding, bool on);
    void selectGraphicRendition(const ControlSequence& sequence);
    void reportDeviceStatus(int kind);
    void hyperlink(std::string_view body, bool truncated);
    void fullReset();
    void softReset();
    char32_t mapCharset(char32_t c) const;
    uint8_t packedCharsets() const;
    void unpackCharsets(uint8_t packed);

    TerminalScreen screen_;
    VtParser parser_;
    TerminalModes modes_;
    Charset charsets_[2] = {Charset::Ascii, Charset::Ascii};
    int activeCharset_ = 0;
    std::string title_;
    std::string iconName_;
    uint64_t version_ = 0;
};

} // namespace corvane::terminal
