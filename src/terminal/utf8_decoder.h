#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane::terminal {

// Streaming UTF-8 decoder. A sequence cut by the end of a chunk is carried over to the
// next chunk, so output received in arbitrary packets decodes exactly as if it had come
// in one piece. Ill-formed input never fails: each maximal ill-formed subpart becomes one
// U+FFFD, as the Unicode standard recommends.
class Utf8Decoder {
public:
    static constexpr char32_t kReplacement = 0xFFFD;
    static constexpr char32_t kNeedMore = 0xFFFFFFFF;

    // Feeds one byte. Returns the decoded code point, kNeedMore while a sequence is
    // incomplete, or U+FFFD. When an unexpected byte ends a sequence early, the
    // replacement is returned and the byte must be fed again (`reprocess` is set).
    char32_t feed(uint8_t byte, bool& reprocess) {
        reprocess = false;
        if (needed_ == 0) {
            if (byte < 0x80)
                return byte;
            if (byte >= 0xC2 && byte <= 0xDF) {
                needed_ = 1;
                codePoint_ = byte & 0x1F;
            } else if (byte >= 0xE0 && byte <= 0xEF) {
                if (byte == 0xE0)
                    lower_ = 0xA0;
                else if (byte == 0xED)
                    upper_ = 0x9F;
                needed_ = 2;
                codePoint_ = byte & 0x0F;
            } else if (byte >= 0xF0 && byte <= 0xF4) {
                if (byte == 0xF0)
                    lower_ = 0x90;
                else if (byte == 0xF4)
                    upper_ = 0x8F;
                needed_ = 3;
                codePoint_ = byte & 0x07;
            } else {
                return kReplacement;
            }
            return kNeedMore;
        }
        if (byte < lower_ || byte > upper_) {
            reset();
            reprocess = true;
            return kReplacement;
        }
        lower_ = 0x80;
        upper_ = 0xBF;
        codePoint_ = (codePoint_ << 6) | (byte & 0x3F);
        if (++seen_ < needed_)
            return kNeedMore;
        char32_t result = codePoint_;
        reset();
        return result;
    }

    // True while a sequence is incomplete.
    bool isPending() const { return needed_ != 0; }
    void reset() {
        needed_ = seen_ = 0;
        codePoint_ = 0;
        lower_ = 0x80;
        upper_ = 0xBF;
    }

    // Decodes a whole chunk, appending code points to `out`; an incomplete sequence at the
    // end stays pending for the next call.
    void decode(std::string_view bytes, std::u32string& out);

private:
    char32_t codePoint_ = 0;
    uint8_t needed_ = 0;
    uint8_t seen_ = 0;
    uint8_t lower_ = 0x80;
    uint8_t upper_ = 0xBF;
};

// Appends the UTF-8 form of a code point.
void appendUtf8(std::string& out, char32_t codePoint);
// Decodes a complete text (a truncated sequence at the end becomes U+FFFD).
std::u32string decodeUtf8(std::string_view bytes);
std::string encodeUtf8(std::u32string_view text);

} // namespace corvane::terminal
