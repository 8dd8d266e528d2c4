// The browser's path functions: remote joins and parents, local parents, absolute and
// normalised forms and the root scope, under both POSIX and Windows rules.
#include "files/sftp_paths.h"
#include "support/qt_printers.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace corvane;

namespace {

struct JoinCase {
    const char* base;
    const char* name;
    const char* expected;
};

// Each row shows how joinRemote builds its result: it adds one slash unless the base already ends
// with one, an empty base stands for the root, a name that begins with a slash replaces the base,
// a relative base stays relative, and "." or ".." segments are kept as written.
TEST(JoinRemote, Table) {
    const JoinCase cases[] = {
        {"/", "x", "/x"},
        {"/a/", "x", "/a/x"},
        {"/a", "x", "/a/x"},
        {"", "x", "/x"},
        {"/a", "/etc", "/etc"},
        {"/a/b", "c d", "/a/b/c d"},
        {"/a", "..", "/a/.."}, // nothing is normalised
        {"/a/./b", ".", "/a/./b/."},
        {"relative", "x", "relative/x"},
    };
    // The failure message names both inputs, so a failing row can be told apart from the others in
    // the loop.
    for (const auto& c : cases)
        EXPECT_EQ(joinRemote(QString::fromUtf8(c.base), QString::fromUtf8(c.name)),
                  QString::fromUtf8(c.expected))
            << c.base << " + " << c.name;
}

// remoteParentPath ignores a trailing slash and collapses doubled slashes before it takes the
// parent, so "//a//b" gives "/a"; the root and the empty string both give "/".
TEST(RemoteParentPath, Table) {
    const std::pair<const char*, const char*> cases[] = {
        {"/a", "/"}, {"/a/b", "/a"}, {"/a/b/", "/a"},    {"//a//b", "/a"},
        {"/", "/"},  {"", "/"},      {"/a/b/c", "/a/b"},
    };
    for (const auto& [from, to] : cases)
        EXPECT_EQ(remoteParentPath(QString::fromUtf8(from)), QString::fromUtf8(to)) << from;
}

// One row for a style-aware function: the input, the expected output and the rules (POSIX or
// Windows) the function is told to apply, whatever the host is.
struct StyleCase {
    PathStyle style;
    const char* input;
    const char* expected;
};

// Under Windows rules forward slashes are accepted and the answer uses backslashes ("C:/Users/me/"
// gives "C:\\Users"); a drive root and a UNC share root are their own parents and keep their
// trailing separator, and a lone POSIX name has "." as its parent.
TEST(LocalParent, Table) {
    const StyleCase cases[] = {
        {PathStyle::posix, "/home/u", "/home"},
        {PathStyle::posix, "/home/u/", "/home"},
        {PathStyle::posix, "/home", "/"},
        {PathStyle::posix, "/", "/"},
        {PathStyle::posix, "//", "/"},
        {PathStyle::posix, "a", "."},
        {PathStyle::windows, "C:\\Users\\me", "C:\\Users"},
        {PathStyle::windows, "C:\\Users", "C:\\"},
        {PathStyle::windows, "C:\\", "C:\\"},
        {PathStyle::windows, "C:/Users/me/", "C:\\Users"},
        {PathStyle::windows, "\\\\srv\\share\\dir", "\\\\srv\\share\\"},
        {PathStyle::windows, "\\\\srv\\share\\", "\\\\srv\\share\\"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(localParent(QString::fromUtf8(c.input), c.style), QString::fromUtf8(c.expected)) << c.input;
}

// A trailing separator is ignored ("/home/u/" gives "u"), and the root is returned as itself, not
// as an empty name.
TEST(LocalBaseName, Table) {
    const StyleCase cases[] = {
        {PathStyle::posix, "/home/u/notes.txt", "notes.txt"},
        {PathStyle::posix, "/home/u/", "u"},
        {PathStyle::posix, "/", "/"},
        {PathStyle::windows, "C:\\Users\\me\\a.py", "a.py"},
        {PathStyle::windows, "C:/x/y", "y"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(localBaseName(QString::fromUtf8(c.input), c.style), QString::fromUtf8(c.expected))
            << c.input;
}

// The separator comes from the style and is not doubled after a root ("/" or "C:\\").
TEST(JoinLocal, Table) {
    EXPECT_EQ(joinLocal("/home/u", "a", PathStyle::posix), "/home/u/a");
    EXPECT_EQ(joinLocal("/", "a", PathStyle::posix), "/a");
    EXPECT_EQ(joinLocal("C:\\Users", "a", PathStyle::windows), "C:\\Users\\a");
    EXPECT_EQ(joinLocal("C:\\", "a", PathStyle::windows), "C:\\a");
}

// The current folder is passed in, so a relative path resolves the same way on every machine.
struct AbsCase {
    PathStyle style;
    const char* path;
    const char* cwd;
    const char* expected;
};

// Relative paths are resolved against cwd, and "." and empty segments are dropped. A ".." removes
// one segment but stops at the root ("/../.." gives "/"). Under Windows rules a path that starts
// with one backslash takes its drive from cwd ("\\top" with "D:\\w" gives "D:\\top"), and a UNC
// path keeps server and share as its root.
TEST(AbsNormLocal, Table) {
    const AbsCase cases[] = {
        {PathStyle::posix, "/a/./b//c/", "/cwd", "/a/b/c"},
        {PathStyle::posix, "/a/b/../c", "/cwd", "/a/c"},
        {PathStyle::posix, "/../..", "/cwd", "/"},
        {PathStyle::posix, "x/y", "/cwd/sub", "/cwd/sub/x/y"},
        {PathStyle::posix, "../x", "/cwd/sub", "/cwd/x"},
        {PathStyle::posix, ".", "/cwd", "/cwd"},
        {PathStyle::windows, "C:/Users//me/./docs\\", "D:\\w", "C:\\Users\\me\\docs"},
        {PathStyle::windows, "C:\\a\\..\\..\\b", "D:\\w", "C:\\b"},
        {PathStyle::windows, "docs\\x", "D:\\w", "D:\\w\\docs\\x"},
        {PathStyle::windows, "\\top", "D:\\w", "D:\\top"},
        {PathStyle::windows, "\\\\srv\\share\\a\\..\\b", "D:\\w", "\\\\srv\\share\\b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(absNormLocal(QString::fromUtf8(c.path), QString::fromUtf8(c.cwd), c.style),
                  QString::fromUtf8(c.expected))
            << c.path;
}

// The one-argument form resolves against QDir::currentPath(), where "sub/../x" reduces to "x"; the
// expected value joins with "/" because QDir::currentPath() uses forward slashes.
TEST(AbsNormLocal, HostFormUsesTheCurrentFolder) {
    EXPECT_EQ(absNormLocal("sub/../x"), QDir::currentPath() + "/x");
}

// Whether path, once resolved, is the root itself or lies inside it.
struct ScopeCase {
    PathStyle style;
    const char* path;
    const char* root;
    bool inside;
};

// Both sides are normalised, then compared segment by segment. So "/w/project" is outside
// "/w/proj", "/w/proj/x/../y" is inside, and "..x" is an ordinary name. Windows rows compare
// without regard to case and ignore a trailing separator, and a path on another drive is outside.
TEST(IsUnderOrEqualRoot, Table) {
    const ScopeCase cases[] = {
        {PathStyle::posix, "/w/proj", "/w/proj", true},
        {PathStyle::posix, "/w/proj/", "/w/proj", true},
        {PathStyle::posix, "/w/proj/src/a.c", "/w/proj", true},
        {PathStyle::posix, "/w", "/w/proj", false},
        {PathStyle::posix, "/w/other", "/w/proj", false},
        {PathStyle::posix, "/w/project", "/w/proj", false},  // a sibling sharing a prefix
        {PathStyle::posix, "/w/proj/..x", "/w/proj", false}, // only the leading ".." counts
        {PathStyle::posix, "/w/proj/x/../y", "/w/proj", true},
        {PathStyle::posix, "src", "/cwd", true}, // relative: against the current folder
        {PathStyle::posix, "/", "/", true},
        {PathStyle::windows, "C:\\Users\\me\\docs", "c:\\users\\ME", true}, // case-insensitive
        {PathStyle::windows, "C:/Users/me", "C:\\Users\\me\\", true},
        {PathStyle::windows, "C:\\Users", "C:\\Users\\me", false},
        {PathStyle::windows, "D:\\Users\\me", "C:\\Users\\me", false}, // another drive
        {PathStyle::windows, "D:\\", "C:\\", false},
    };
    // Every row passes "/cwd" as the current folder, which is how the relative "src" lands inside
    // the root "/cwd".
    for (const auto& c : cases)
        EXPECT_EQ(isUnderOrEqualRoot(QString::fromUtf8(c.path), QString::fromUtf8(c.root), "/cwd", c.style),
                  c.inside)
            << c.path << " in " << c.root;
}

// With equal paths the answer is "."; otherwise it climbs with ".." to the common ancestor, so
// "/a/b" to "/a/c/d" gives "../c/d". The Windows match ignores case but keeps the casing of the
// target ("B"), and two different drives have no relative form, which gives an empty string.
TEST(RelativeLocal, Table) {
    EXPECT_EQ(relativeLocal("/a/b", "/a/b", PathStyle::posix), ".");
    EXPECT_EQ(relativeLocal("/a/b", "/a/c/d", PathStyle::posix), "../c/d");
    EXPECT_EQ(relativeLocal("C:\\A", "c:\\a\\B", PathStyle::windows), "B");
    EXPECT_EQ(relativeLocal("C:\\A", "D:\\A", PathStyle::windows), "");
}

} // namespace
