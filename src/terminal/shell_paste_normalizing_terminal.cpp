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

    // Every line is kept, blank ones too: a blank line inside a here-document or a
    // Python function is part of what was copied.
    std::u32string result;
    result.reserve(unified.size());
    size_t start = 0;
    while (start <= unified.size()) {
        size_t end = unified.find(U'\n', start);
        if (end == std::u32string::npos)
            end = unified.size();
        std::u32string_view line(unified.data() + start, end - start);
        if (start > 0)
            result.push_back('\n');
        start = end + 1;
        // White space running from a backslash to the end of the line is removed.
        size_t trimmed = line.size();
        while (trimmed > 0 && isWhiteSpace(line[trimmed - 1]))
            --trimmed;
        if (trimmed < line.size() && trimmed > 0 && line[trimmed - 1] == '\\')
            line = line.substr(0, trimmed);
        result.append(line);
    }
    // Blank lines at the very end go with their line feeds, so that the last line waits at
    // the prompt for Enter instead of running.
    size_t lastLineEnd = result.size();
    for (size_t at = result.size(); at > 0; --at) {
        const char32_t c = result[at - 1];
        if (c == '\n')
            lastLineEnd = at - 1;
        else if (!isWhiteSpace(c))
            break;
    }
    result.resize(lastLineEnd);
    return encodeUtf8(result);
}

std::string withEnterLineBreaks(std::string_view normalized, std::string_view enter) {
    std::string sent;
    sent.reserve(normalized.size() + normalized.size() / 16);
    for (char c : normalized) {
        if (c == '\n')
            sent.append(enter);
        else
            sent.push_back(c);
    }
    return sent;
}

std::string_view ShellPasteNormalizingTerminal::enterBytes() const {
    return modes().lineFeedNewLine ? std::string_view("\r\n") : std::string_view("\r");
}

void ShellPasteNormalizingTerminal::paste(std::string_view text) {
    Terminal::paste(withEnterLineBreaks(normalizePastedShellText(text), enterBytes()));
}

void ShellPasteNormalizingTerminal::textInput(std::string_view text) {
    const std::u32string decoded = decodeUtf8(text);
    if (utf16Length(decoded) > 1 && std::any_of(decoded.begin(), decoded.end(), isLineBreak)) {
        Terminal::textInput(withEnterLineBreaks(normalizePastedShellText(text), enterBytes()));
        return;
    }
    Terminal::textInput(text);
}

} // namespace corvane::terminal
