/*
 * Turns byte chunks into code points through the per-byte state machine of Utf8Decoder and turns
 * code points back into UTF-8. decodeUtf8 runs one decoder over a whole text and flushes a
 * leftover partial sequence as one U+FFFD; encodeUtf8 appends each code point through appendUtf8.
 */
#include "terminal/utf8_decoder.h"

namespace corvane::terminal {

void Utf8Decoder::decode(std::string_view bytes, std::u32string& out) {
    for (size_t i = 0; i < bytes.size(); ++i) {
        bool reprocess = false;
        char32_t decoded = feed(uint8_t(bytes[i]), reprocess);
        if (decoded != kNeedMore)
            out.push_back(decoded);
        // The byte that broke a sequence is fed again from a clean state, so it can start the next
        // character.
        if (reprocess)
            --i;
    }
}

void appendUtf8(std::string& out, char32_t cp) {
    // Values beyond U+10FFFF and surrogates have no UTF-8 form, so they are written as U+FFFD.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = Utf8Decoder::kReplacement;
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        // Example: U+00E9 gives 0xC3 0xA9.
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

std::u32string decodeUtf8(std::string_view bytes) {
    Utf8Decoder decoder;
    std::u32string out;
    decoder.decode(bytes, out);
    if (decoder.isPending())
        out.push_back(Utf8Decoder::kReplacement);
    return out;
}

std::string encodeUtf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t cp : text)
        appendUtf8(out, cp);
    return out;
}

} // namespace corvane::terminal
