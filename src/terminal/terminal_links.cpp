#include "terminal/terminal_links.h"

#include "terminal/terminal_search.h"
#include "terminal/utf8_decoder.h"

#include <algorithm>
#include <array>

namespace corvane::terminal {

namespace {

constexpr std::array<std::u32string_view, 4> kPrefixes = {U"https://", U"http://", U"ftp://", U"mailto:"};

char32_t lower(char32_t c) {
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
}

bool startsWithNoCase(std::u32string_view text, std::u32string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (lower(text[i]) != prefix[i])
            return false;
    return true;
}

bool isWordCharacter(char32_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
           c >= 0x80;
}

// Characters an address runs over: anything printable but blanks, quotes and angle brackets.
bool isAddressCharacter(char32_t c) {
    if (c <= ' ' || c == 0x7f || (c >= 0x80 && c < 0xa0) || c == 0xa0)
        return false;
    switch (c) {
    case '"':
    case '\'':
    case '`':
    case '<':
    case '>':
        return false;
    default:
        return true;
    }
}

// Whether a closing bracket at the end of [begin, end) has no opening one before it.
bool isUnbalancedClose(std::u32string_view address, char32_t open, char32_t close) {
    const auto opens = std::count(address.begin(), address.end(), open);
    const auto closes = std::count(address.begin(), address.end(), close);
    return closes > opens;
}

// Lines a hyperlink's cells are followed over, each way, from the cell asked about.
constexpr int kMaxHyperlinkLines = 64;

// The run of cells around `cell` that belong to hyperlink `link`, in reading order,
// across line ends.
SelectionRange hyperlinkRun(const TerminalScreen& screen, CellPosition cell, uint16_t link) {
    const int firstLine = std::max(0, cell.line - kMaxHyperlinkLines);
    const int lastLine = std::min(screen.bufferLineCount() - 1, cell.line + kMaxHyperlinkLines);
    auto width = [&](int line) { return int(screen.bufferLine(line).cells.size()); };
    // The cell next to `p` in reading order, if it belongs to the link.
    auto neighbour = [&](CellPosition p, int step) -> std::optional<CellPosition> {
        p.column += step;
        if (p.column < 0 || p.column >= width(p.line)) {
            p.line += step;
            if (p.line < firstLine || p.line > lastLine)
                return std::nullopt;
            p.column = step > 0 ? 0 : width(p.line) - 1;
        }
        if (p.column < 0 || screen.bufferLine(p.line).cells[size_t(p.column)].link() != link)
            return std::nullopt;
        return p;
    };
    CellPosition first = cell;
    while (auto before = neighbour(first, -1))
        first = *before;
    CellPosition last = cell;
    while (auto after = neighbour(last, 1))
        last = *after;
    return {first, {last.line, last.column + 1}};
}

} // namespace

std::vector<std::pair<size_t, size_t>> TerminalLinks::find(std::u32string_view text) {
    std::vector<std::pair<size_t, size_t>> found;
    for (size_t at = 0; at < text.size();) {
        std::u32string_view prefix;
        if (at == 0 || !isWordCharacter(text[at - 1])) {
            for (std::u32string_view candidate : kPrefixes)
                if (startsWithNoCase(text.substr(at), candidate)) {
                    prefix = candidate;
                    break;
                }
        }
        if (prefix.empty()) {
            ++at;
            continue;
        }
        size_t end = at + prefix.size();
        while (end < text.size() && isAddressCharacter(text[end]))
            ++end;
        // Trailing punctuation and unmatched closing brackets belong to the sentence.
        while (end > at + prefix.size()) {
            const char32_t last = text[end - 1];
            const std::u32string_view address = text.substr(at, end - at);
            const bool drop = std::u32string_view(U".,;:!?").find(last) != std::u32string_view::npos ||
                              (last == ')' && isUnbalancedClose(address, '(', ')')) ||
                              (last == ']' && isUnbalancedClose(address, '[', ']')) ||
                              (last == '}' && isUnbalancedClose(address, '{', '}'));
            if (!drop)
                break;
            --end;
        }
        if (end > at + prefix.size())
            found.emplace_back(at, end);
        at = std::max(end, at + 1);
    }
    return found;
}

std::optional<TerminalLink> TerminalLinks::at(const TerminalScreen& screen, CellPosition cell) {
    if (cell.line < 0 || cell.line >= screen.bufferLineCount())
        return std::nullopt;
    const auto& cells = screen.bufferLine(cell.line).cells;
    if (cell.column >= 0 && cell.column < int(cells.size())) {
        const uint16_t index = cells[size_t(cell.column)].link();
        if (const HyperlinkTable::Hyperlink* hyperlink = screen.hyperlinks().get(index))
            return TerminalLink{hyperlink->uri, hyperlinkRun(screen, cell, index)};
    }
    LogicalLine logical;
    logical.read(screen, LogicalLine::startOf(screen, cell.line));
    for (const auto& [start, end] : find(logical.text)) {
        const SelectionRange range{logical.starts[start], logical.ends[end - 1]};
        if (cell >= range.start && cell < range.end) {
            std::string url;
            for (size_t i = start; i < end; ++i)
                appendUtf8(url, logical.text[i]);
            return TerminalLink{std::move(url), range};
        }
    }
    return std::nullopt;
}

bool TerminalLinks::isSafeToOpen(std::string_view url) {
    const std::u32string text = decodeUtf8(url);
    const auto found = find(text);
    // The whole of it must read as one address of a known scheme.
    if (found.size() != 1 || found[0] != std::pair<size_t, size_t>(0, text.size()))
        return false;
    if (startsWithNoCase(text, U"mailto:"))
        return true;
    // A host after "//": not empty, not starting a path.
    const size_t host = text.find(U"//") + 2;
    return host < text.size() && text[host] != '/' && text[host] != '?' && text[host] != '#';
}

} // namespace corvane::terminal
