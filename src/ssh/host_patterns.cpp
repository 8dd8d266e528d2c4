/*
 * Matches host names against OpenSSH-style patterns with a backtracking scan that remembers only
 * the last `*`, then applies negation across a pattern list.
 */
#include "ssh/host_patterns.h"

namespace corvane {

bool hostWildcardMatches(const QByteArray& pattern, const QByteArray& name) {
    qsizetype p = 0, n = 0, starP = -1, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
            ++p;
            ++n;
        } else if (p < pattern.size() && pattern[p] == '*') {
            starP = p++;
            starN = n;
        } else if (starP >= 0) {
            p = starP + 1;
            n = ++starN;
        } else {
            return false;
        }
    }
    // Trailing stars match the empty rest of the name.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool hostPatternListMatches(const QList<QByteArray>& patterns, const QByteArray& name) {
    bool matched = false;
    for (const QByteArray& pattern : patterns) {
        if (pattern.startsWith('!')) {
            if (hostWildcardMatches(pattern.mid(1), name))
                return false;
        } else if (!pattern.isEmpty() && hostWildcardMatches(pattern, name)) {
            matched = true;
        }
    }
    return matched;
}

bool isConcreteHostPattern(const QByteArray& pattern) {
    return !pattern.isEmpty() && !pattern.startsWith('!') && !pattern.contains('*') && !pattern.contains('?');
}

} // namespace corvane
