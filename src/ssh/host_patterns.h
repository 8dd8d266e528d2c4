#pragma once
// OpenSSH's host patterns, shared by known_hosts and ssh_config: `*` matches any run of
// characters, `?` one character, and a pattern starting with `!` rules a name out whatever
// else in the same list matches.
#include <QByteArray>
#include <QList>

namespace corvane {

// One pattern against one name, byte for byte (callers lower-case both when case must not
// matter).
bool hostWildcardMatches(const QByteArray& pattern, const QByteArray& name);

// A list of patterns: true when some plain pattern matches and no negated one does.
bool hostPatternListMatches(const QList<QByteArray>& patterns, const QByteArray& name);

// Whether the pattern names exactly one host (no wildcard, no negation).
bool isConcreteHostPattern(const QByteArray& pattern);

} // namespace corvane
