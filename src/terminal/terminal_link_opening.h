#pragma once

#include <string>
#include <string_view>

namespace corvane::terminal {

// What a Ctrl+click on a link does. A program can attach any address to any text (OSC 8),
// so text that reads as an address of one host may open another: that is asked about
// first. A mailto: address keeps only the fields a mail program fills in for the user to
// see (to, cc, subject, body); anything else (attach=, a file to send, ...) is dropped.
struct LinkOpening {
    enum class Action { refuse, open, ask };
    Action action = Action::refuse;
    std::string url;         // what to open (for mailto:, the cleaned address)
    std::string targetHost;  // where it goes: the host, or for mailto: the address
    std::string visibleHost; // ask: the other host the link's text names
};

// `url`: the link's address; `visibleText`: the text it is attached to (the address itself
// for one written out in the output).
LinkOpening decideLinkOpening(std::string_view url, std::string_view visibleText);

// The host of an http, https or ftp address, lower case, without user, port or final dot;
// empty when `url` has none.
std::string hostOfAddress(std::string_view url);

// A mailto: address with only its to, cc, subject and body fields.
std::string withOnlyMailFields(std::string_view mailto);

} // namespace corvane::terminal
