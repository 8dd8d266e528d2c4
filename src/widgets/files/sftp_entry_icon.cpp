/*
 * Chooses an entry's icon from its name and folder flag, then draws it: a folder glyph, a teal
 * image tile labelled with the extension, or a document sheet with an optional coloured badge.
 * Each distinct description, size and pixel ratio is painted once into an offscreen image and kept
 * in a static cache. After that, painting a row costs a hash lookup and one pixmap draw. The
 * SftpEntryIcon widget is a fixed-size square that paints through the same cached path.
 */
#include "widgets/files/sftp_entry_icon.h"

#include "theme/icons.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QPixmap>

#include <cmath>

namespace corvane {

namespace {

constexpr QRgb kFolderBlue = 0xFF5BB6E5;
constexpr QRgb kImageTeal = 0xFF26A69A;
constexpr QRgb kPyYellow = 0xFFFFD43B;
constexpr QRgb kPyBlue = 0xFF3776AB;
constexpr QRgb kShellGrey = 0xFF525252;

constexpr qreal kFolderScale = 0.88;
constexpr qreal kDocumentScale = 0.72;
constexpr qreal kLandscapeScale = 0.42;
constexpr qreal kTileRadius = 5;
constexpr qreal kTileLabelScale = 0.17;
constexpr qreal kTileLabelLift = 3; // tile label's distance above the bottom edge
constexpr qreal kBadgeTextScale = 0.2;
constexpr qreal kBadgeLift = 1; // badges sit this far above the bottom edge
constexpr qreal kBadgeRadius = 2;
constexpr qreal kBlackLabelPadding = 3; // left and right of a black label's text
constexpr qreal kBlackLabelLineHeight = 1.1;
constexpr qreal kRoundedBadgePadding = 2; // left and right of the PY and sh texts

// A font of `pixels` logical pixels (fractional sizes matter at 0.2 of a 28-unit icon).
QFont badgeFont(const QPaintDevice& device, qreal pixels, int weight) {
    QFont font = QGuiApplication::font();
    // Converts logical pixels to points with the device's logical DPI so fractional sizes survive:
    // 5.6 px (0.2 of a 28-unit icon) at 96 DPI becomes 4.2 pt. The max keeps a DPI of zero from
    // dividing by zero.
    font.setPointSizeF(pixels * 72.0 / std::max(1, device.logicalDpiY()));
    font.setWeight(QFont::Weight(weight));
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// A Material glyph in `color`, centred in `box` at `side` logical pixels.
void drawGlyph(QPainter& painter, const QString& name, QRgb color, qreal opacity, const QRectF& box,
               qreal side, qreal dpr) {
    QColor tint = QColor::fromRgba(color);
    tint.setAlphaF(float(opacity));
    // The glyph is rasterised at device resolution with ratio 1, then drawn into a logical square
    // so it stays sharp. A 24.64-unit folder glyph at ratio 2 is fetched as a 49-px pixmap.
    const int deviceSide = std::max(1, qRound(side * dpr));
    const QPixmap glyph = iconPixmap(name, tint, deviceSide, 1.0);
    const QRectF target(box.center().x() - side / 2, box.center().y() - side / 2, side, side);
    painter.drawPixmap(target, glyph, QRectF(glyph.rect()));
}

void drawImageTile(QPainter& painter, const QRectF& box, const QString& label, qreal dpr) {
    const qreal size = box.width();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(kImageTeal));
    painter.drawRoundedRect(box, kTileRadius, kTileRadius);
    drawGlyph(painter, QStringLiteral("landscape"), 0xFFFFFFFF, 0.95, box, size * kLandscapeScale, dpr);

    // The label font is 0.17 of the tile width at a heavy weight. Its line box sits kTileLabelLift
    // above the tile's bottom edge, with the text aligned to the box's bottom.
    QFont font = badgeFont(*painter.device(), size * kTileLabelScale, 800);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.2);
    const QFontMetricsF metrics(font);
    const QRectF textBox(box.left(), box.bottom() - kTileLabelLift - metrics.height(), size,
                         metrics.height());
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(textBox, Qt::AlignHCenter | Qt::AlignBottom, label);
}

void drawBadge(QPainter& painter, const QRectF& box, SftpBadgeKind badge, const QString& text) {
    const qreal size = box.width();
    const qreal pixels = size * kBadgeTextScale;
    QRgb background = 0xFF000000;
    QRgb foreground = 0xFFFFFFFF;
    int weight = 800;
    qreal padding = kBlackLabelPadding;
    qreal height = pixels * kBlackLabelLineHeight;
    qreal radius = 0;
    // The defaults describe the square black label. The PY and shell badges swap in their own
    // colours and weight, a smaller padding, two extra units of height and rounded corners.
    if (badge == SftpBadgeKind::py || badge == SftpBadgeKind::shell) {
        background = badge == SftpBadgeKind::py ? kPyBlue : kShellGrey;
        foreground = badge == SftpBadgeKind::py ? kPyYellow : 0xFFFFFFFF;
        weight = badge == SftpBadgeKind::py ? 900 : 700;
        padding = kRoundedBadgePadding;
        height = pixels * kBlackLabelLineHeight + 2; // one unit above and below the text
        radius = kBadgeRadius;
    }
    const QFont font = badgeFont(*painter.device(), pixels, weight);
    // The badge width follows the text plus padding on both sides, so "JSON" gets a wider badge
    // than "GZ". Every badge is anchored at the box's bottom-left corner, kBadgeLift above the
    // edge.
    const qreal width = QFontMetricsF(font).horizontalAdvance(text) + 2 * padding;
    const QRectF rect(box.left(), box.bottom() - kBadgeLift - height, width, height);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(background));
    if (radius > 0)
        painter.drawRoundedRect(rect, radius, radius);
    else
        painter.drawRect(rect);
    painter.setFont(font);
    painter.setPen(QColor::fromRgba(foreground));
    painter.drawText(rect, Qt::AlignCenter, text);
}

// Only a document draws a badge, and only when its description names one; folders and image tiles
// ignore the badge field.
void drawIcon(QPainter& painter, const QRectF& box, const SftpIconDescription& icon, qreal dpr) {
    switch (icon.kind) {
    case SftpIconKind::folder:
        drawGlyph(painter, QStringLiteral("folder_rounded"), kFolderBlue, 1.0, box,
                  box.width() * kFolderScale, dpr);
        return;
    case SftpIconKind::imageTile:
        drawImageTile(painter, box, icon.label, dpr);
        return;
    case SftpIconKind::document:
        drawGlyph(painter, QStringLiteral("insert_drive_file_outlined"), 0xFFFFFFFF, 1.0, box,
                  box.width() * kDocumentScale, dpr);
        if (icon.badge != SftpBadgeKind::none)
            drawBadge(painter, box, icon.badge, icon.label);
        return;
    }
}

// Rendered icons by kind, label, size and pixel ratio. The labels come from fixed lists,
// so the cache stays small; it is cleared should sizes ever pile up.
struct RenderKey {
    SftpIconKind kind;
    SftpBadgeKind badge;
    QString label;
    qreal size;
    qreal dpr;
    bool operator==(const RenderKey&) const = default;
};

// Hashes the same five fields that operator== compares, so equal keys land in the same bucket.
// Size and ratio match only when they are exactly equal.
size_t qHash(const RenderKey& key, size_t seed = 0) {
    return qHashMulti(seed, int(key.kind), int(key.badge), key.label, key.size, key.dpr);
}

constexpr qsizetype kMaxCachedIcons = 256;

// The returned reference points into the static cache. Use it before the next call, which may
// clear the cache or insert into it.
const QPixmap& renderedIcon(const SftpIconDescription& icon, qreal size, qreal dpr) {
    static QHash<RenderKey, QPixmap> cache;
    const RenderKey key{icon.kind, icon.badge, icon.label, size, dpr};
    auto found = cache.constFind(key);
    if (found != cache.constEnd())
        return *found;
    // Reaching kMaxCachedIcons drops every entry at once rather than evicting one; the following
    // lookups simply render again.
    if (cache.size() >= kMaxCachedIcons)
        cache.clear();

    // Rounded up so the device image covers the whole logical square: size 34 at ratio 1.5 gives
    // 51 px, and at ratio 1.25 gives 43 (42.5 rounded up).
    const int deviceSide = std::max(1, int(std::ceil(size * dpr)));
    QImage image(deviceSide, deviceSide, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    {
        // The painter lives in its own scope so it finishes before the image is converted to a
        // pixmap.
        QPainter painter(&image);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform |
                               QPainter::TextAntialiasing);
        drawIcon(painter, QRectF(0, 0, size, size), icon, dpr);
    }
    return *cache.insert(key, QPixmap::fromImage(std::move(image)));
}

// Maps an extension to the black badge text. txt, log and md share "TXT", and yaml and yml share
// "YML". The listed archive and data formats are shown upper-cased ("json" becomes "JSON").
// Anything else returns empty, which means no badge.
QString blackLabelFor(const QString& ext) {
    if (ext == u"txt" || ext == u"log" || ext == u"md")
        return QStringLiteral("TXT");
    if (ext == u"yaml" || ext == u"yml")
        return QStringLiteral("YML");
    if (ext == u"sql" || ext == u"json" || ext == u"pdf" || ext == u"zip" || ext == u"gz" || ext == u"tar" ||
        ext == u"7z")
        return ext.toUpper();
    return {};
}

} // namespace

// Examples: "archive.tar.gz" gives "gz"; ".bashrc" gives empty because the dot is at index 0;
// "notes." gives empty because nothing follows the dot.
QString sftpExtLower(const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0) // no dot, or only a leading one
        return {};
    return name.mid(dot + 1).toLower();
}

bool sftpIsImageExt(const QString& ext) {
    static const QStringList images{QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
                                    QStringLiteral("gif"), QStringLiteral("webp"), QStringLiteral("bmp"),
                                    QStringLiteral("ico"), QStringLiteral("svg")};
    // The comparison is exact and case-sensitive, so callers pass the lower-cased result of
    // sftpExtLower.
    return images.contains(ext);
}

// Checks in a fixed order and the first match wins: directory flag, image extension, py, the shell
// extensions, the black-label list, then a plain document. A folder named "x.png" therefore still
// gets the folder icon.
SftpIconDescription sftpEntryIconFor(const QString& name, bool isDirectory) {
    if (isDirectory)
        return {SftpIconKind::folder, SftpBadgeKind::none, {}};
    const QString ext = sftpExtLower(name);
    if (sftpIsImageExt(ext)) {
        // "jpeg" is shown as "JPG"; a label longer than four characters is cut to its first three.
        QString label = ext == u"jpeg" ? QStringLiteral("JPG") : ext.toUpper();
        if (label.size() > 4)
            label.truncate(3);
        return {SftpIconKind::imageTile, SftpBadgeKind::none, label};
    }
    if (ext == u"py")
        return {SftpIconKind::document, SftpBadgeKind::py, QStringLiteral("PY")};
    if (ext == u"sh" || ext == u"bash" || ext == u"zsh")
        return {SftpIconKind::document, SftpBadgeKind::shell, QStringLiteral("sh")};
    const QString label = blackLabelFor(ext);
    if (!label.isEmpty())
        return {SftpIconKind::document, SftpBadgeKind::blackLabel, label};
    return {SftpIconKind::document, SftpBadgeKind::none, {}};
}

void paintSftpEntryIcon(QPainter& painter, const QRectF& box, const QString& name, bool isDirectory) {
    // A non-square box uses its shorter side; a zero or negative side draws nothing.
    const qreal size = std::min(box.width(), box.height());
    if (size <= 0)
        return;
    // Without a paint device, the ratio is taken as 1.
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QPixmap& pixmap = renderedIcon(sftpEntryIconFor(name, isDirectory), size, dpr);
    // The pixmap is drawn unscaled at the top-left. It carries its own pixel ratio, so its logical
    // size equals size.
    painter.drawPixmap(box.topLeft(), pixmap);
}

SftpEntryIcon::SftpEntryIcon(const QString& name, bool isDirectory, int size, QWidget* parent)
    : QWidget(parent), m_name(name), m_isDirectory(isDirectory), m_size(size) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TranslucentBackground);
}

void SftpEntryIcon::setEntry(const QString& name, bool isDirectory) {
    // An unchanged entry skips the repaint.
    if (name == m_name && isDirectory == m_isDirectory)
        return;
    m_name = name;
    m_isDirectory = isDirectory;
    update();
}

void SftpEntryIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintSftpEntryIcon(painter, QRectF(0, 0, m_size, m_size), m_name, m_isDirectory);
}

} // namespace corvane
