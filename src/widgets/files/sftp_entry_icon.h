#pragma once
// The small drawn icon of a file row: a folder, an image tile labelled with the image's
// extension, or a document sheet with an optional badge for scripts, texts and archives.
// The kind depends on the entry's name alone.
#include <QRectF>
#include <QString>
#include <QWidget>

class QPainter;

namespace corvane {

// The extension of a name, lower-cased: what follows the last dot. A leading dot does not
// count (".bashrc" has none); empty when there is no dot or nothing follows it.
QString sftpExtLower(const QString& name);
// Whether a lower-case extension names an image format the tile is shown for.
bool sftpIsImageExt(const QString& ext);

enum class SftpIconKind { folder, imageTile, document };
enum class SftpBadgeKind {
    none,       // plain document
    py,         // "PY" in yellow on blue
    shell,      // "sh" in white on grey
    blackLabel, // white upper-case text on black ("TXT", "JSON", "GZ", …)
};

struct SftpIconDescription {
    SftpIconKind kind = SftpIconKind::document;
    SftpBadgeKind badge = SftpBadgeKind::none;
    // The image tile's label or the badge's text; empty for a folder or a plain document.
    QString label;

    bool operator==(const SftpIconDescription&) const = default;
};

SftpIconDescription sftpEntryIconFor(const QString& name, bool isDirectory);

// Draws the icon of an entry filling the square `box` (its width is the icon's size).
// Each kind is rendered once per size and device pixel ratio and then reused, so a list
// can call this for every visible row on every repaint.
void paintSftpEntryIcon(QPainter& painter, const QRectF& box, const QString& name, bool isDirectory);

// The icon as a widget of fixed size.
class SftpEntryIcon : public QWidget {
    Q_OBJECT
public:
    SftpEntryIcon(const QString& name, bool isDirectory, int size, QWidget* parent = nullptr);

    void setEntry(const QString& name, bool isDirectory);
    const QString& name() const { return m_name; }
    bool isDirectory() const { return m_isDirectory; }
    int iconSize() const { return m_size; }
    SftpIconDescription description() const { return sftpEntryIconFor(m_name, m_isDirectory); }

    QSize sizeHint() const override { return {m_size, m_size}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_name;
    bool m_isDirectory;
    int m_size;
};

} // namespace corvane
