// Entry icons chosen by name, and what they actually paint; the drag card built on them.
#include "support/qt_printers.h"
#include "widgets/files/sftp_drag_feedback.h"
#include "widgets/files/sftp_entry_icon.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace corvane {
// Found by gtest through the type's namespace.
void PrintTo(const SftpIconDescription& icon, std::ostream* out) {
    *out << "{kind " << int(icon.kind) << ", badge " << int(icon.badge) << ", \"" << icon.label.toStdString()
         << "\"}";
}
} // namespace corvane

using namespace corvane;

namespace {

// Tests turn entry names into icon descriptions and check what that produces. Pure functions come
// first: extension extraction, the image-extension check, and the name-to-kind, badge and label
// mapping. The painting tests draw into transparent images through blankImage and paintedIcon,
// then sample single pixels with colourNear at positions that assume the 64-unit layout described
// above kSheetEdgeX. The last tests cover the widget wrapper and the drag card, whose width and
// colours come from DragFeedbackMetrics.
TEST(SftpExtLower, Table) {
    // The extension is the text after the last dot, lowercased. It is empty when there is no dot,
    // when the dot is the final character, or when the only dot is the leading one. "..x" still
    // yields "x" because its last dot is not at index 0.
    const std::pair<const char*, const char*> cases[] = {
        {"photo.JPEG", "jpeg"},
        {"backup.tar.gz", "gz"},
        {".bashrc", ""},
        {"Makefile", ""},
        {"name.", ""},
        {"..x", "x"},
        {".png", ""},
        {"a.b.Md", "md"},
        {"", ""},
        {".", ""},
    };
    for (const auto& [name, ext] : cases)
        EXPECT_EQ(sftpExtLower(QString::fromUtf8(name)), QString::fromUtf8(ext)) << name;
}

// Matching is exact and case-sensitive, so callers must lowercase first. "jp" and "pngx" show that
// prefixes and longer strings do not count.
TEST(SftpIsImageExt, OnlyLowerCaseImageExtensions) {
    for (const char* ext : {"jpg", "jpeg", "png", "gif", "webp", "bmp", "ico", "svg"})
        EXPECT_TRUE(sftpIsImageExt(QString::fromLatin1(ext))) << ext;
    for (const char* ext : {"JPG", "tiff", "", "pngx", "jp"})
        EXPECT_FALSE(sftpIsImageExt(QString::fromLatin1(ext))) << ext;
}

TEST(SftpEntryIconFor, KindsByName) {
    using K = SftpIconKind;
    using B = SftpBadgeKind;
    struct Case {
        const char* name;
        bool isDirectory;
        SftpIconDescription expected;
    };
    // A directory is a folder whatever its name. Image labels are upper-cased and "jpeg" folds to
    // "JPG". md, txt and log share "TXT", yaml and yml share "YML", and every shell variant gets
    // the lowercase "sh". Only the last extension decides, so "photo.jpg.bak" is plain and
    // "script.py.txt" is text.
    const Case cases[] = {
        {"images.png", true, {K::folder, B::none, ""}},
        {"Makefile", true, {K::folder, B::none, ""}},
        {"photo.JPEG", false, {K::imageTile, B::none, "JPG"}},
        {"photo.jpg", false, {K::imageTile, B::none, "JPG"}},
        {"icon.svg", false, {K::imageTile, B::none, "SVG"}},
        {"pic.webp", false, {K::imageTile, B::none, "WEBP"}},
        {"shot.Png", false, {K::imageTile, B::none, "PNG"}},
        {"favicon.ico", false, {K::imageTile, B::none, "ICO"}},
        {"archive.tar.gz", false, {K::document, B::blackLabel, "GZ"}},
        {"bundle.tar", false, {K::document, B::blackLabel, "TAR"}},
        {"site.zip", false, {K::document, B::blackLabel, "ZIP"}},
        {"backup.7z", false, {K::document, B::blackLabel, "7Z"}},
        {"notes.MD", false, {K::document, B::blackLabel, "TXT"}},
        {"readme.txt", false, {K::document, B::blackLabel, "TXT"}},
        {"server.log", false, {K::document, B::blackLabel, "TXT"}},
        {"dump.sql", false, {K::document, B::blackLabel, "SQL"}},
        {"package.json", false, {K::document, B::blackLabel, "JSON"}},
        {"compose.yaml", false, {K::document, B::blackLabel, "YML"}},
        {"ci.yml", false, {K::document, B::blackLabel, "YML"}},
        {"manual.pdf", false, {K::document, B::blackLabel, "PDF"}},
        {"setup.zsh", false, {K::document, B::shell, "sh"}},
        {"run.sh", false, {K::document, B::shell, "sh"}},
        {"env.BASH", false, {K::document, B::shell, "sh"}},
        {"main.py", false, {K::document, B::py, "PY"}},
        {"Makefile", false, {K::document, B::none, ""}},
        {".bashrc", false, {K::document, B::none, ""}},
        {".png", false, {K::document, B::none, ""}},
        {"name.", false, {K::document, B::none, ""}},
        {"photo.jpg.bak", false, {K::document, B::none, ""}},
        {"script.py.txt", false, {K::document, B::blackLabel, "TXT"}},
        {"binary.exe", false, {K::document, B::none, ""}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sftpEntryIconFor(QString::fromUtf8(c.name), c.isDirectory), c.expected)
            << c.name << (c.isDirectory ? " (folder)" : "");
}

// ---- painting ---------------------------------------------------------------------------------

constexpr QRgb kTransparent = 0x00000000;

// The device size is the logical size times dpr, rounded, so 100x80 at dpr 2 gives 200x160. The
// transparent fill lets unpainted pixels read alpha 0 in colourNear.
QImage blankImage(int width, int height, qreal dpr = 1.0) {
    QImage image(qRound(width * dpr), qRound(height * dpr), QImage::Format_ARGB32);
    image.setDevicePixelRatio(dpr);
    image.fill(Qt::transparent);
    return image;
}

// The icon fills the whole image at ratio 1, so pixel coordinates equal layout units.
QImage paintedIcon(const QString& name, bool isDirectory, int size = 64) {
    QImage image = blankImage(size, size);
    QPainter painter(&image);
    paintSftpEntryIcon(painter, QRectF(0, 0, size, size), name, isDirectory);
    return image;
}

// Opaque colours within a small tolerance (antialiasing and colour rounding); a
// transparent expectation means nearly nothing was painted there.
::testing::AssertionResult colourNear(const QImage& image, int x, int y, QRgb expected) {
    const QRgb got = image.pixel(x, y);
    // A transparent expectation only needs alpha below 16. An opaque one needs alpha above 240 and
    // each channel within 6, so 0xFF5BB6E5 accepts a red channel from 0x55 to 0x61.
    const bool ok = qAlpha(expected) == 0 ? qAlpha(got) < 16
                                          : qAlpha(got) > 240 && std::abs(qRed(got) - qRed(expected)) <= 6 &&
                                                std::abs(qGreen(got) - qGreen(expected)) <= 6 &&
                                                std::abs(qBlue(got) - qBlue(expected)) <= 6;
    if (ok)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "pixel (" << x << ", " << y << ") is #" << QString::number(got, 16).toStdString()
           << ", expected about #" << QString::number(expected, 16).toStdString();
}

// At 64 units: the document sheet's left side runs about x 17..20; the badges sit at the
// left edge in the band y 47..62; the tile label is in the band above y 61.
constexpr int kSheetEdgeX = 18;
// kMiddle is the centre of the 64-unit box, and kBadgeY falls inside the badge band.
constexpr int kMiddle = 32;
constexpr int kBadgeY = 56;

TEST(PaintSftpEntryIcon, FolderIsBlueAndLeavesTheCornersEmpty) {
    const QImage image = paintedIcon("images.png", true);
    EXPECT_TRUE(colourNear(image, kMiddle, kMiddle, 0xFF5BB6E5));
    // The points (1,1) and (62,62) lie outside the folder shape, so they must stay untouched.
    EXPECT_TRUE(colourNear(image, 1, 1, kTransparent));
    EXPECT_TRUE(colourNear(image, 62, 62, kTransparent));
}

TEST(PaintSftpEntryIcon, ImageTileFillsTheBoxInTealWithAWhiteLabel) {
    const QImage image = paintedIcon("photo.JPEG", false);
    EXPECT_TRUE(colourNear(image, kMiddle, 3, 0xFF26A69A));
    EXPECT_TRUE(colourNear(image, 3, kMiddle, 0xFF26A69A));
    EXPECT_TRUE(colourNear(image, 62, kMiddle, 0xFF26A69A));
    // The corner pixel can only be partly covered when the tile corners are rounded.
    EXPECT_LT(qAlpha(image.pixel(0, 0)), 255) << "the tile's corners are rounded";
    // The landscape in the middle and the label near the bottom are white.
    auto whitePixelsIn = [&image](int top, int bottom) {
        int count = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                count += qRed(p) > 200 && qGreen(p) > 200 && qBlue(p) > 200 && qAlpha(p) > 200;
            }
        return count;
    };
    EXPECT_GT(whitePixelsIn(20, 44), 20) << "landscape";
    EXPECT_GT(whitePixelsIn(50, 61), 5) << "label";
    // Rows 61 to 63 must hold no white at all.
    EXPECT_EQ(whitePixelsIn(61, 64), 0) << "the label keeps 3 units above the bottom";
}

TEST(PaintSftpEntryIcon, DocumentsAndTheirBadges) {
    struct Case {
        const char* name;
        QRgb badgeColour; // at the left edge, in the badge band; transparent = no badge
    };
    const Case cases[] = {
        {"main.py", 0xFF3776AB},  {"setup.zsh", 0xFF525252},  {"archive.tar.gz", 0xFF000000},
        {"notes.MD", 0xFF000000}, {"Makefile", kTransparent}, {".bashrc", kTransparent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage image = paintedIcon(c.name, false);
        // x 18 lies on the white left side of the sheet, while the centre stays transparent
        // because only an outline is drawn.
        EXPECT_TRUE(colourNear(image, kSheetEdgeX, kMiddle, 0xFFFFFFFF)) << "the sheet's outline";
        EXPECT_TRUE(colourNear(image, kMiddle, kMiddle, kTransparent)) << "the sheet is outlined, not filled";
        // At x 1 in the badge band the badge colour shows, or nothing for names without a badge.
        EXPECT_TRUE(colourNear(image, 1, kBadgeY, c.badgeColour));
        // Row 63 must stay empty beneath every badge.
        EXPECT_TRUE(colourNear(image, 1, 63, kTransparent)) << "badges keep 1 unit above the bottom";
    }
}

TEST(PaintSftpEntryIcon, PaintsInsideTheGivenBoxAtAnyPixelRatio) {
    for (const qreal dpr : {1.0, 2.0}) {
        SCOPED_TRACE(dpr);
        QImage image = blankImage(100, 80, dpr);
        {
            QPainter painter(&image);
            // The box spans x 40..74 and y 20..54. The checks below sample just outside it on the
            // left (36), the right (78) and below (58).
            paintSftpEntryIcon(painter, QRectF(40, 20, 34, 34), "photo.png", false);
        }
        // Logical coordinates are scaled to device pixels, so the same layout is checked at both
        // ratios.
        auto device = [dpr](int logical) { return qRound(logical * dpr); };
        // Point (57, 23) sits near the top middle of the 34-unit box, inside the teal tile.
        EXPECT_TRUE(colourNear(image, device(57), device(23), 0xFF26A69A)) << "inside the box";
        EXPECT_TRUE(colourNear(image, device(36), device(37), kTransparent)) << "left of the box";
        EXPECT_TRUE(colourNear(image, device(78), device(37), kTransparent)) << "right of the box";
        EXPECT_TRUE(colourNear(image, device(57), device(58), kTransparent)) << "below the box";
    }
}

TEST(SftpEntryIconWidget, PaintsItsEntryAtItsSize) {
    // The third argument sets a square side of 34 pixels, so the grabbed image's centre is at 17.
    SftpEntryIcon icon("notes.txt", false, 34);
    EXPECT_EQ(icon.size(), QSize(34, 34));
    EXPECT_EQ(icon.description().badge, SftpBadgeKind::blackLabel);
    // setEntry recomputes the description, turning the text document into a folder.
    icon.setEntry("photos", true);
    EXPECT_EQ(icon.description().kind, SftpIconKind::folder);
    const QImage image = icon.grab().toImage();
    EXPECT_TRUE(colourNear(image, 17, 17, 0xFF5BB6E5));
}

// ---- drag card --------------------------------------------------------------------------------

TEST(DragFeedback, ShortNamesWholeLongNamesCutAt220) {
    using M = DragFeedbackMetrics;
    EXPECT_EQ(dragFeedbackName("notes.txt"), "notes.txt");
    // 300 x's plus ".txt" is far wider than kMaxNameWidth, so the name must be elided with U+2026.
    const QString longName = QString(300, u'x') + ".txt";
    const QString shown = dragFeedbackName(longName);
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_LT(shown.size(), longName.size());

    // fullWidth is the widest possible card: padding, icon, spacing, maximum name width and
    // padding again.
    const int fullWidth = M::kPaddingX + M::kIconSize + M::kSpacing + M::kMaxNameWidth + M::kPaddingX;
    const QPixmap longCard = dragFeedbackPixmap(longName, false, 1.0);
    const QPixmap shortCard = dragFeedbackPixmap("a.txt", false, 1.0);
    EXPECT_LE(longCard.width(), fullWidth);
    // An elided name may fall a little short of kMaxNameWidth, so up to 12 pixels of slack is
    // allowed.
    EXPECT_GT(longCard.width(), fullWidth - 12);
    // The card width follows the name, so a five-character name yields a card at least 150 pixels
    // narrower.
    EXPECT_LT(shortCard.width(), longCard.width() - 150);
    // The height must at least fit the icon plus top and bottom padding.
    EXPECT_GE(shortCard.height(), M::kIconSize + 2 * M::kPaddingY);
}

TEST(DragFeedback, CardWithTheIconAtItsLeft) {
    using M = DragFeedbackMetrics;
    for (const qreal dpr : {1.0, 2.0}) {
        SCOPED_TRACE(dpr);
        const QPixmap card = dragFeedbackPixmap("photos", true, dpr);
        EXPECT_EQ(card.devicePixelRatio(), dpr);
        const QImage image = card.toImage();
        const int middleY = image.height() / 2;
        // This converts with truncation rather than rounding. That is harmless here because the
        // samples are taken well inside the regions.
        auto device = [dpr](qreal logical) { return int(logical * dpr); };
        // Half of kPaddingX lands in the left padding, which shows the card background.
        EXPECT_TRUE(colourNear(image, device(M::kPaddingX / 2.0), middleY, 0xFF2A2E38)) << "card";
        // The icon's centre sits at kPaddingX plus half of kIconSize, where the folder blue
        // appears.
        EXPECT_TRUE(colourNear(image, device(M::kPaddingX + M::kIconSize / 2.0), middleY, 0xFF5BB6E5))
            << "folder";
    }
}

} // namespace
