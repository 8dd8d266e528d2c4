#include "terminal/shell_paste_normalizing_terminal.h"

#include "terminal/utf8_decoder.h"

#include <algorithm>
#include <vector>

namespace corvane::terminal {

namespace {

constexpr char32_t kByteOrderMark = 0xFEFF;
constexpr char32_t kLineSeparator = 0x2028;
constexpr char32_t kParagraphSeparator = 0x2029;

// Unicode white space (the byte-order mark counts too, as in most string libraries).
bool isWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == kLineSeparator || c == kParagraphSeparator || c == 0x202F ||
           c == 0x205F || c == 0x3000 || c == kByteOrderMark;
}

bool isLineBreak(char32_t c) {
    return c == '\n' || c == '\r' || c == kLineSeparator || c == kParagraphSeparator;
}

size_t utf16Length(std::u32string_view text) {
    size_t length = 0;
    for (char32_t c : text)
        length += c > 0xFFFF ? 2 : 1;
    return length;
}

} // namespace

std::string normalizePastedShellText(std::string_view text) {
    if (text.empty())
        return {};
    const std::u32string decoded = decodeUtf8(text);

    // Byte-order marks go; CR LF, then CR, U+2028 and U+2029 become LF.
    std::u32string unified;
    unified.reserve(decoded.size());
    for (size_t i = 0; i < decoded.size(); ++i) {
        const char32_t c = decoded[i];
        if (c == kByteOrderMark)
            continue;
        if (c == '\r') {
            // A CR followed (past any byte-order marks) by LF is one line break.
            size_t next = i + 1;
            while (next < decoded.size() && decoded[next] == kByteOrderMark)
                ++next;
            if (next < decoded.size() && decoded[next] == '\n')
                i = next;
            unified.push_back('\n');
        } else if (c == kLineSeparator || c == kParagraphSeparator) {
            unified.push_back('\n');
        } else {
            unified.push_back(c);
        }
    }

    std::u32string result;
    result.reserve(unified.size());
    size_t start = 0;
    while (start <= unified.size()) {
        size_t end = unified.find(U'\n', start);
        if (end == std::u32string::npos)
            end = unified.size();
        std::u32string_view line(unified.data() + start, end - start);
        start = end + 1;
        if (std::all_of(line.begin(), line.end(), isWhiteSpace))
            continue; // empty and blank lines are dropped
        // White space running from a backslash to the end of the line is removed.
        size_t trimmed = line.size();
        while (trimmed > 0 && isWhiteSpace(line[trimmed - 1]))
            --trimmed;
        if (trimmed < line.size() && trimmed > 0 && line[trimmed - 1] == '\\')
            line = line.substr(0, trimmed);
        if (!result.empty())
            result.push_back('\n');
        result.append(line);
    }
    return encodeUtf8(result);
}

void ShellPasteNormalizingTerminal::paste(std::string_view text) {
    Terminal::paste(normalizePastedShellText(text));
}

void ShellPasteNormalizingTerminal::textInput(std::string_view text) {
    const std::u32string decoded = decodeUtf8(text);
    if (utf16Length(decoded) > 1 && std::any_of(decoded.begin(), decoded.end(), isLineBreak)) {
        Terminal::textInput(normalizePastedShellText(text));
        return;
    }
    Terminal::textInput(text);
}

} // namespace corvane::terminal
