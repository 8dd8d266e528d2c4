/*
 * Path arithmetic for both panes. Server paths are always "/"-separated, while local paths follow
 * a PathStyle: POSIX, or Windows with drive letters, UNC shares and drive-relative "C:foo". Most
 * local helpers first split a path with splitLocalPath into a root and non-empty parts, then work
 * on the parts and rejoin them with joinParts. Because of that, slashes in Windows input come out
 * as backslashes. The overloads without a current folder use the process's working folder and the
 * host's style.
 */
#include "files/sftp_paths.h"

#include <QDir>
#include <QFile>

namespace corvane {

// An absolute name replaces the base entirely; otherwise exactly one "/" separates them, e.g.
// ("/home/u", "a") → "/home/u/a" and ("", "a") → "/a".
QString joinRemote(const QString& base, const QString& name) {
    if (name.startsWith(u'/'))
        return name;
    if (base.isEmpty() || base == QLatin1String("/"))
        return u'/' + name;
    if (base.endsWith(u'/'))
        return base + name;
    return base + u'/' + name;
}

// Empty pieces are skipped, so "/a//b/" → "/a". The result is always absolute, so relative "a/b" →
// "/a", and "/" stays "/".
QString remoteParentPath(const QString& path) {
    QStringList pieces = path.split(u'/', Qt::SkipEmptyParts);
    if (!pieces.isEmpty())
        pieces.removeLast();
    if (pieces.isEmpty())
        return QStringLiteral("/");
    return u'/' + pieces.join(u'/');
}

PathStyle hostPathStyle() {
#ifdef Q_OS_WIN
    return PathStyle::windows;
#else
    return PathStyle::posix;
#endif
}

namespace {

QChar separatorOf(PathStyle style) {
    return style == PathStyle::windows ? u'\\' : u'/';
}

// Only ASCII letters count as drives, so "1:" is not a root.
bool isDriveLetter(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

Qt::CaseSensitivity caseOf(PathStyle style) {
    return style == PathStyle::windows ? Qt::CaseInsensitive : Qt::CaseSensitive;
}

// An absolute root already ends in its separator, so no extra one is added. The drive-relative
// root "C:" joins as "C:foo".
QString joinParts(const QString& root, const QStringList& parts, PathStyle style) {
    return root + parts.join(separatorOf(style));
}

} // namespace

LocalPathParts splitLocalPath(const QString& path, PathStyle style) {
    LocalPathParts out;
    if (style == PathStyle::posix) {
        if (path.startsWith(u'/'))
            out.root = QStringLiteral("/");
        out.parts = path.split(u'/', Qt::SkipEmptyParts);
        return out;
    }
    QString p = path;
    p.replace(u'/', u'\\');
    QString rest;
    // "\\srv\share\dir" → root "\\srv\share\", parts ["dir"]. With only a server, the root is
    // "\\srv\", and a bare "\\" keeps just that root.
    if (p.startsWith(QLatin1String("\\\\"))) {
        // UNC: \\server\share\ is the root.
        QStringList pieces = p.mid(2).split(u'\\', Qt::SkipEmptyParts);
        if (pieces.isEmpty()) {
            out.root = QStringLiteral("\\\\");
            return out;
        }
        out.root = QStringLiteral("\\\\") + pieces.takeFirst() + u'\\';
        if (!pieces.isEmpty())
            out.root += pieces.takeFirst() + u'\\';
        out.parts = pieces;
        return out;
    }
    if (p.size() >= 2 && isDriveLetter(p[0]) && p[1] == u':') {
        if (p.size() >= 3 && p[2] == u'\\') {
            out.root = p.left(3);
            rest = p.mid(3);
        } else {
            out.root = p.left(2); // drive-relative, "C:foo"
            rest = p.mid(2);
        }
    } else if (p.startsWith(u'\\')) {
        out.root = QStringLiteral("\\");
        rest = p.mid(1);
    } else {
        rest = p;
    }
    out.parts = rest.split(u'\\', Qt::SkipEmptyParts);
    return out;
}

// On Windows, "C:foo" has root "C:" and counts as relative. "\" counts as absolute even though it
// is relative to the current drive.
bool isAbsoluteLocal(const QString& path, PathStyle style) {
    const QString root = splitLocalPath(path, style).root;
    if (style == PathStyle::posix)
        return !root.isEmpty();
    return root.endsWith(u'\\'); // "C:\", "\\server\share\" and "\" (current drive)
}

// Trace "a/../../b": "a" is dropped, the second ".." is kept because there is no root, giving
// "../b". "/a/../.." stays at "/", and an empty relative result is ".".
QString normalizeLocal(const QString& path, PathStyle style) {
    const LocalPathParts split = splitLocalPath(path, style);
    QStringList out;
    for (const QString& part : split.parts) {
        if (part == QLatin1String("."))
            continue;
        if (part == QLatin1String("..")) {
            if (!out.isEmpty() && out.last() != QLatin1String(".."))
                out.removeLast();
            else if (split.root.isEmpty())
                out.append(part); // a relative path keeps its leading ".."
            continue;             // ".." above a root stays at the root
        }
        out.append(part);
    }
    if (split.root.isEmpty() && out.isEmpty())
        return QStringLiteral(".");
    return joinParts(split.root, out, style);
}

// Going up from a root returns the root, e.g. "/" → "/" and "C:\" → "C:\". Going up from a single
// relative part gives ".".
QString localParent(const QString& path, PathStyle style) {
    LocalPathParts split = splitLocalPath(path, style);
    if (split.parts.isEmpty())
        return split.root.isEmpty() ? QStringLiteral(".") : split.root;
    split.parts.removeLast();
    if (split.parts.isEmpty())
        return split.root.isEmpty() ? QStringLiteral(".") : split.root;
    return joinParts(split.root, split.parts, style);
}

// A bare root such as "C:\" or "/" is its own base name.
QString localBaseName(const QString& path, PathStyle style) {
    const LocalPathParts split = splitLocalPath(path, style);
    if (split.parts.isEmpty())
        return split.root;
    return split.parts.last();
}

// A folder of "C:" takes the name directly, so the result stays drive-relative ("C:x"), not
// "C:\x".
QString joinLocal(const QString& folder, const QString& name, PathStyle style) {
    if (folder.isEmpty())
        return name;
    const QChar sep = separatorOf(style);
    if (folder.endsWith(sep) || (style == PathStyle::windows && folder.endsWith(u'/')) ||
        (style == PathStyle::windows && folder.size() == 2 && folder[1] == u':'))
        return folder + name;
    return folder + sep + name;
}

// Every branch ends in normalizeLocal, so "." and ".." are resolved only after the current folder
// has been joined in.
QString absNormLocal(const QString& path, const QString& currentFolder, PathStyle style) {
    const LocalPathParts split = splitLocalPath(path, style);
    QString absolute;
    if (style == PathStyle::posix) {
        absolute = split.root.isEmpty() ? joinLocal(currentFolder, path, style) : path;
    } else if (split.root.isEmpty()) {
        absolute = joinLocal(currentFolder, path, style);
    } else if (split.root == QLatin1String("\\")) {
        // Root of the current drive.
        absolute = joinParts(splitLocalPath(currentFolder, style).root, split.parts, style);
    } else if (split.root.size() == 2) {
        // "C:foo": relative to the current folder when it is on that drive, else to the
        // drive's root.
        const LocalPathParts current = splitLocalPath(currentFolder, style);
        // Only the first two characters of the current root are compared. A UNC current folder
        // ("\\…") never matches, so "C:foo" then resolves from "C:\".
        if (current.root.left(2).compare(split.root, Qt::CaseInsensitive) == 0)
            absolute = joinLocal(currentFolder, split.parts.join(u'\\'), style);
        else
            absolute = joinParts(split.root + u'\\', split.parts, style);
    } else {
        // Full drive paths and UNC paths are already absolute and are used as given.
        absolute = path;
    }
    return normalizeLocal(absolute, style);
}

QString absNormLocal(const QString& path) {
    return absNormLocal(path, QDir::toNativeSeparators(QDir::currentPath()), hostPathStyle());
}

// Trace from "/a/b" to "/a/c/d": one common part, one ".." for "b", then "c" and "d", giving
// "../c/d". Roots that differ (compared without case on Windows) give an empty string, because no
// relative path exists.
QString relativeLocal(const QString& from, const QString& to, PathStyle style) {
    const LocalPathParts a = splitLocalPath(from, style);
    const LocalPathParts b = splitLocalPath(to, style);
    if (a.root.compare(b.root, caseOf(style)) != 0)
        return {};
    qsizetype common = 0;
    while (common < a.parts.size() && common < b.parts.size() &&
           a.parts[common].compare(b.parts[common], caseOf(style)) == 0)
        ++common;
    QStringList out;
    for (qsizetype i = common; i < a.parts.size(); ++i)
        out.append(QStringLiteral(".."));
    for (qsizetype i = common; i < b.parts.size(); ++i)
        out.append(b.parts[i]);
    if (out.isEmpty())
        return QStringLiteral(".");
    return out.join(separatorOf(style));
}

// Both paths are made absolute against the same current folder first, so "x/.." and "." compare
// equal to the root.
bool isUnderOrEqualRoot(const QString& path, const QString& root, const QString& currentFolder,
                        PathStyle style) {
    const QString rel = relativeLocal(absNormLocal(root, currentFolder, style),
                                      absNormLocal(path, currentFolder, style), style);
    if (rel.isEmpty())
        return false; // another root: no way from the root to the path
    return !rel.startsWith(QLatin1String(".."));
}

bool isUnderOrEqualRoot(const QString& path, const QString& root) {
    return isUnderOrEqualRoot(path, root, QDir::toNativeSeparators(QDir::currentPath()), hostPathStyle());
}

// On Windows the wide string is passed straight through. Elsewhere, the name goes to bytes via
// QFile::encodeName, and fromLocalFsName reverses the conversion with decodeName.
std::filesystem::path localFsPath(const QString& path) {
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

QString fromLocalFsName(const std::filesystem::path& name) {
#ifdef Q_OS_WIN
    return QString::fromStdWString(name.wstring());
#else
    return QFile::decodeName(QByteArray::fromStdString(name.string()));
#endif
}

} // namespace corvane
