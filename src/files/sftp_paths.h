#pragma once
// Path helpers of the SFTP browser.
//
// Remote paths always use "/" separators. Local paths follow the rules of a path style:
// POSIX ("/" separators, one root "/") or Windows ("\" and "/" both accepted as
// separators, "\" produced, drive roots such as "C:\", UNC roots "\\server\share\",
// names compared without regard to case). The local functions take the style explicitly
// so that both sets of rules can be exercised on any system; hostPathStyle() is the
// style of the system the program runs on.
#include <QString>
#include <QStringList>

#include <filesystem>

namespace corvane {

// Joins a remote folder path and a name. A name that starts with "/" is returned as it
// is; an empty base or "/" gives "/" + name; otherwise exactly one "/" goes between
// them. "." and ".." pass through unchanged.
QString joinRemote(const QString& base, const QString& name);

// The parent of a remote folder path: "/" for "/", "", "/a"; "/a" for "/a/b", "/a/b/",
// "//a//b".
QString remoteParentPath(const QString& path);

enum class PathStyle { posix, windows };

PathStyle hostPathStyle();

// A local path split into its root ("/", "C:\", "C:", "\", "\\server\share\", or empty
// for a relative path) and its non-empty components.
struct LocalPathParts {
    QString root;
    QStringList parts;
};
LocalPathParts splitLocalPath(const QString& path, PathStyle style);

bool isAbsoluteLocal(const QString& path, PathStyle style);

// Removes "." components, resolves ".." against the component before it (".." at an
// absolute root is dropped; leading ".." of a relative path stays), collapses repeated
// separators, drops a trailing separator and uses the style's separator. An empty
// relative result is ".".
QString normalizeLocal(const QString& path, PathStyle style);

// The folder a path is in, without normalising: the trailing separators and the last
// component are removed. A root is its own parent; a single relative component has the
// parent ".".
QString localParent(const QString& path, PathStyle style);

// The last component of a path (trailing separators ignored); the root itself for a
// root; empty for an empty path.
QString localBaseName(const QString& path, PathStyle style);

// Joins a folder path and a name with the style's separator.
QString joinLocal(const QString& folder, const QString& name, PathStyle style);

// The absolute form of a path against `currentFolder` (which must be absolute), then
// normalised. On Windows a path such as "\x" takes the drive of `currentFolder`.
QString absNormLocal(const QString& path, const QString& currentFolder, PathStyle style);
// The same against the program's current folder and the host's rules.
QString absNormLocal(const QString& path);

// The relative path from `from` to `to`, both absolute and normalised: "." when they are
// the same, components joined with the style's separator, ".." steps for each component
// of `from` that `to` does not share. Empty when the two have different roots (no
// relative path exists, for example two Windows drives).
QString relativeLocal(const QString& from, const QString& to, PathStyle style);

// Whether `path` lies inside the folder tree of `root` or is `root` itself: the relative
// path from root to path must not begin with "..". Paths on another root (another drive)
// are outside.
bool isUnderOrEqualRoot(const QString& path, const QString& root, const QString& currentFolder,
                        PathStyle style);
bool isUnderOrEqualRoot(const QString& path, const QString& root);

// A local path for std::filesystem, and a file name from it, in the system's encoding.
std::filesystem::path localFsPath(const QString& path);
QString fromLocalFsName(const std::filesystem::path& name);

} // namespace corvane
