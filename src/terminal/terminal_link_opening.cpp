/*
 * Decides how to open a link. It refuses addresses that TerminalLinks::isSafeToOpen rejects, cuts
 * a mailto: address down to its kept fields, and works out where the link goes. Every address
 * found in the visible text is then compared with that target, and the first that names another
 * host turns the action into ask. hostOfAddress and withOnlyMailFields are the string helpers this
 * cleaning and comparison rely on.
 */
#include "terminal/terminal_link_opening.h"

#include "terminal/terminal_links.h"
#include "terminal/utf8_decoder.h"

#include <array>

namespace corvane::terminal {

namespace {

// Only ASCII A to Z are lowered; other bytes, including those of UTF-8 sequences, pass through
// unchanged.
std::string lowerAscii(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z')
            c = char(c + ('a' - 'A'));
    return lowered;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && lowerAscii(text.substr(0, prefix.size())) == prefix;
}

} // namespace

std::string hostOfAddress(std::string_view url) {
    const size_t scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return {};
    std::string_view authority = url.substr(scheme + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // The user part ends at the last '@': "bank.example@evil.example" goes to evil.example.
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    // The brackets are kept and no port is cut, since an IPv6 address itself holds colons:
    // "[::1]:80" gives "[::1]".
    if (!authority.empty() && authority.front() == '[') { // an IPv6 address
        const size_t close = authority.find(']');
        return lowerAscii(
            authority.substr(0, close == std::string_view::npos ? authority.size() : close + 1));
    }
    authority = authority.substr(0, authority.find(':'));
    while (!authority.empty() && authority.back() == '.')
        authority.remove_suffix(1);
    return lowerAscii(authority);
}

std::string withOnlyMailFields(std::string_view mailto) {
    mailto = mailto.substr(0, mailto.find('#'));
    const size_t question = mailto.find('?');
    std::string cleaned(mailto.substr(0, question));
    if (question == std::string_view::npos)
        return cleaned;
    static constexpr std::array<std::string_view, 4> kKept = {"to", "cc", "subject", "body"};
    std::string_view query = mailto.substr(question + 1);
    // The first kept field gets "?" and later ones "&", so dropping the first field leaves no
    // stray "&": "?attach=x&Subject=Hi" becomes "?Subject=Hi".
    char separator = '?';
    while (!query.empty()) {
        const size_t end = query.find('&');
        const std::string_view field = query.substr(0, end);
        query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
        // Field names are compared in lower case, but kept fields are copied exactly as written.
        const std::string name = lowerAscii(field.substr(0, field.find('=')));
        bool kept = false;
        for (std::string_view allowed : kKept)
            kept = kept || name == allowed;
        if (!kept)
            continue;
        cleaned.push_back(separator);
        cleaned.append(field);
        separator = '&';
    }
    return cleaned;
}

LinkOpening decideLinkOpening(std::string_view url, std::string_view visibleText) {
    LinkOpening opening;
    if (!TerminalLinks::isSafeToOpen(url))
        return opening;
    const bool mail = startsWithNoCase(url, "mailto:");
    opening.url = mail ? withOnlyMailFields(url) : std::string(url);
    opening.targetHost = mail ? opening.url.substr(0, opening.url.find('?')) : hostOfAddress(url);
    opening.action = LinkOpening::Action::open;
    // Text that names another host than the one the link goes to: ask. The text is bounded
    // by the link's cells on the screen.
    const std::u32string text = decodeUtf8(visibleText);
    for (const auto& [start, end] : TerminalLinks::find(text)) {
        std::string shown;
        for (size_t i = start; i < end; ++i)
            appendUtf8(shown, text[i]);
        const std::string shownHost =
            startsWithNoCase(shown, "mailto:") ? shown.substr(0, shown.find('?')) : hostOfAddress(shown);
        if (!shownHost.empty() && lowerAscii(shownHost) != lowerAscii(opening.targetHost)) {
            opening.action = LinkOpening::Action::ask;
            opening.visibleHost = shownHost;
            break;
        }
    }
    return opening;
}

} // namespace corvane::terminal
