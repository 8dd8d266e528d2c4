// The transfer footer view: hidden without a transfer, its texts, arrow and bar for each
// kind of total, the bar as painted, the indeterminate sweep only while visible, and the
// "Cancel" button.
#include "files/sftp_transfer_state.h"
#include "support/qt_printers.h"
#include "widgets/common/elided_label.h"
#include "widgets/files/sftp_transfer_footer_view.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace corvane;

namespace {

constexpr qint64 kSecond = 1000000; // the footer's clock counts microseconds
// One MiB: 1024 × 1024 bytes.
constexpr qint64 kMiB = 1048576;

// A window with the footer view at its bottom, as the browser lays it out.
struct FooterWindow {
    // The footer reads this fake clock through the lambda, and tests move time by assigning it.
    // Members are built in declaration order, so now is already 0 when the footer is constructed.
    qint64 now = 0;
    SftpTransferFooter footer{[this] { return now; }};
    QWidget window;
    // The window owns the view through Qt parenting; this pointer is only for access.
    SftpTransferFooterView* view;

    // A blank widget with stretch 1 takes all spare height, which pushes the footer view to the
    // bottom. setFooter binds the view to this footer before the window is shown.
    FooterWindow() {
        window.resize(480, 300);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new QWidget(&window), 1);
        view = new SftpTransferFooterView(&window);
        layout->addWidget(view);
        view->setFooter(&footer);
        window.show();
    }
};

// Accepts a pixel whose red, green and blue channels are each within 8 of 0x3A, 0xE2 and 0x7F.
bool isAccentGreen(QRgb pixel) {
    return std::abs(qRed(pixel) - 0x3A) <= 8 && std::abs(qGreen(pixel) - 0xE2) <= 8 &&
           std::abs(qBlue(pixel) - 0x7F) <= 8;
}

TEST(SftpTransferFooterView, HiddenAndTakingNoRoomWithoutATransfer) {
    FooterWindow w;
    EXPECT_TRUE(w.view->isHidden());
    // xferBegin returns the id that later progress reports use. The view changes only when
    // refresh() is called.
    const quint64 id = w.footer.xferBegin("Uploading", "notes.txt", 10);
    w.view->refresh();
    EXPECT_TRUE(w.view->isVisible());
    w.footer.xferProgress(id, 5, 10);
    // Clearing after a partial report hides the view again and leaves the bar not animating.
    w.footer.xferClear();
    w.view->refresh();
    EXPECT_TRUE(w.view->isHidden());
    EXPECT_FALSE(w.view->progressBar()->isAnimating());

    // A view that was never given a footer stays hidden on refresh.
    SftpTransferFooterView unbound;
    unbound.refresh();
    EXPECT_TRUE(unbound.isHidden());
}

TEST(SftpTransferFooterView, CancelAsksOnceAndWaitsForTheTransferToEnd) {
    FooterWindow w;
    w.footer.xferBegin("Downloading", "big.iso", 100 * kMiB);
    w.view->refresh();
    QPushButton* cancel = w.view->cancelButton();
    ASSERT_NE(cancel, nullptr);
    EXPECT_TRUE(cancel->isVisible());
    EXPECT_EQ(cancel->text(), "Cancel");
    EXPECT_EQ(cancel->accessibleName(), "Cancel");
    // Beside the title, inside the footer.
    EXPECT_TRUE(w.view->rect().contains(cancel->geometry()));
    // The button's left edge lies at or to the right of the title's right edge.
    EXPECT_GE(cancel->geometry().left(), w.view->titleLabel()->geometry().right());

    QSignalSpy asked(w.view, &SftpTransferFooterView::cancelRequested);
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_EQ(asked.count(), 1);

    // Once the footer is cancelling, the button rests until the transfer is gone.
    w.footer.xferCancelling();
    w.view->refresh();
    EXPECT_FALSE(cancel->isEnabled());
    // Beginning a new transfer re-enables the button, so the resting state lasts only for the
    // transfer being cancelled.
    w.footer.xferBegin("Uploading", "next.txt", 10);
    w.view->refresh();
    EXPECT_TRUE(cancel->isEnabled());
    w.footer.xferClear();
    EXPECT_FALSE(w.footer.cancelling());
    w.footer.xferCancelling(); // nothing shown: nothing to cancel
    EXPECT_FALSE(w.footer.cancelling());
}

TEST(SftpTransferFooterView, TextsArrowAndBarForEachKindOfTotal) {
    struct Case {
        const char* label;
        const char* name;
        std::optional<qint64> total;
        qint64 done; // reported one second after a first report of 0 bytes
        const char* arrow;
        const char* status;
        const char* bytes;
        std::optional<double> bar; // none: indeterminate
    };
    // Same arithmetic as the first case: stream.log's 5000 bytes × 0.18 gives 900 B/s and show as
    // 4.9 KB (5000 / 1024 ≈ 4.88). For grown.dat, 150 × 0.18 = 27 B/s; 150 bytes overrunning a
    // 100-byte total leave 0 B remaining and a full bar. A zero total reads as complete, and its
    // byte text is just "0 B", with no total after it.
    const Case cases[] = {
        // 1 MiB in the first second: speed 0.18 × 1 MiB/s; 2 MiB left at that speed ≈ 11 s.
        {"Uploading", "notes.txt", 3 * kMiB, kMiB, "arrow_upward",
         "184.3 KB/s · 2.00 MB remaining · ~11s left", "1.00 MB / 3.00 MB", 1.0 / 3.0},
        {"Downloading", "empty.bin", 0, 0, "arrow_downward", "0 B/s · 0 B transferred", "0 B", 1.0},
        {"Downloading", "stream.log", std::nullopt, 5000, "arrow_downward", "900 B/s · 4.9 KB transferred",
         "4.9 KB", std::nullopt},
        {"Downloading", "grown.dat", 100, 150, "arrow_downward", "27 B/s · 0 B remaining", "150 B / 100 B",
         1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FooterWindow w;
        const quint64 id = w.footer.xferBegin(c.label, c.name, c.total);
        // A first report of 0 bytes at time 0 and a second at one second give the interval the
        // speed is measured over.
        w.footer.xferProgress(id, 0, c.total);
        w.now = kSecond;
        w.footer.xferProgress(id, c.done, c.total);
        w.view->refresh();

        ASSERT_TRUE(w.view->isVisible());
        EXPECT_EQ(w.view->arrowIconName(), QString::fromLatin1(c.arrow));
        EXPECT_FALSE(w.view->arrowIcon()->pixmap().isNull());
        EXPECT_EQ(w.view->titleLabel()->text(), QString::fromUtf8(c.label) + " " + c.name);
        EXPECT_EQ(w.view->statusLabel()->text(), QString::fromUtf8(c.status));
        EXPECT_EQ(w.view->byteLabel()->text(), QString::fromUtf8(c.bytes));
        SftpTransferProgressBar* bar = w.view->progressBar();
        // The bar is 6 pixels high whatever kind of total it shows.
        EXPECT_EQ(bar->height(), 6);
        if (c.bar) {
            ASSERT_TRUE(bar->fraction().has_value());
            EXPECT_NEAR(*bar->fraction(), *c.bar, 1e-9);
            EXPECT_FALSE(bar->isAnimating());
        } else {
            EXPECT_TRUE(bar->isIndeterminate());
            EXPECT_TRUE(bar->isAnimating());
        }
    }
}

TEST(SftpTransferFooterView, BarPaintsItsFillInAccentGreen) {
    const std::pair<double, const char*> fractions[] = {
        {0.0, "empty"}, {1.0 / 3.0, "a third"}, {1.0, "full"}};
    for (const auto& [fraction, what] : fractions) {
        SCOPED_TRACE(what);
        SftpTransferProgressBar bar;
        bar.resize(300, SftpTransferProgressBar::kHeight);
        bar.setFraction(fraction);
        const QImage image = bar.grab().toImage();
        // The middle row is sampled at 5, 25, 45, 75 and 95 percent of the width. A point must be
        // green exactly when it lies before the fraction: no points when empty, 0.05 and 0.25 at a
        // third, and all five when full.
        const int y = image.height() / 2;
        for (const double at : {0.05, 0.25, 0.45, 0.75, 0.95}) {
            const bool filled = at < fraction;
            EXPECT_EQ(isAccentGreen(image.pixel(int(at * image.width()), y)), filled) << "at " << at;
        }
    }
}

TEST(SftpTransferFooterView, SweepRunsOnlyWhileVisibleAndIndeterminate) {
    FooterWindow w;
    const quint64 id = w.footer.xferBegin("Downloading", "stream.log", std::nullopt);
    w.view->refresh();
    SftpTransferProgressBar* bar = w.view->progressBar();
    EXPECT_TRUE(bar->isAnimating());
    // Hiding the parent window stops the sweep, and showing it again restarts it, with no refresh
    // in between.
    w.window.hide();
    EXPECT_FALSE(bar->isAnimating());
    w.window.show();
    EXPECT_TRUE(bar->isAnimating());
    // The size becomes known: the bar turns determinate and stops sweeping.
    w.footer.xferProgress(id, 10, 40);
    w.view->refresh();
    EXPECT_FALSE(bar->isAnimating());
    ASSERT_TRUE(bar->fraction().has_value());
    // 10 of 40 bytes gives 0.25.
    EXPECT_DOUBLE_EQ(*bar->fraction(), 0.25);
    w.footer.xferClear();
    w.view->refresh();
    EXPECT_FALSE(bar->isAnimating());
}

TEST(SftpTransferFooterView, LongTitleIsCutWithAnEllipsis) {
    FooterWindow w;
    // 200 'n' characters plus ".iso" make a title far wider than the 480-pixel window.
    const QString name = QString(200, u'n') + ".iso";
    w.footer.xferBegin("Downloading", name, 1000);
    w.view->refresh();
    ElidedLabel* title = w.view->titleLabel();
    EXPECT_EQ(title->text(), "Downloading " + name);
    EXPECT_LE(title->width(), w.window.width());
    // The first visible line is the text as drawn: it keeps the start of the title, ends in an
    // ellipsis (U+2026), and its advance fits within the label's width.
    const QString shown = title->visibleLines().value(0);
    EXPECT_TRUE(shown.startsWith("Downloading n"));
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_LE(title->fontMetrics().horizontalAdvance(shown), title->width());
}

} // namespace
