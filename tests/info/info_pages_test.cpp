// The information pages in the home screen (About rebuilt on every visit, the Settings
// switch bound to the hosts column) and the Settings and Learn pages on their own.
#include "platform/keychain_secure_store.h"
#include "platform/preferences.h"
#include "platform/ui/link_opener.h"
#include "screens/home_screen.h"
#include "screens/hosts_column.h"
#include "screens/top_session_bar.h"
#include "services/host_store.h"
#include "services/terminal_settings.h"
#include "session/accessible_controls.h"
#include "support/async_wait.h"
#include "support/qt_printers.h"
#include "support/scripted_file_dialogs.h"
#include "support/temp_home.h"
#include "widgets/appearance/terminal_appearance_sheet.h"
#include "widgets/common/bottom_sheet.h"
#include "widgets/common/navigation_rail.h"
#include "widgets/common/notice_bar.h"
#include "widgets/info/about_terminal_panel.h"
#include "widgets/info/info_layout.h"
#include "widgets/info/learn_guide_panel.h"
#include "widgets/info/settings_panel.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPromise>
#include <QPushButton>
#include <QQueue>
#include <QScrollBar>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <variant>

using namespace corvane;
using corvane::test::await;

namespace {

// QSettings keeps the folder it first sees for the whole process: one home for all.
test::TempHome home; // removed again at exit

// Link opening answered from a script: a real browser needs a person at the screen.
class ScriptedLinkOpener final : public LinkOpener {
public:
    // The answer type decides how open() settles its future: Refuse gives false, Accept gives
    // true, Fail gives an exception, and Hold leaves it unfinished.
    struct Refuse {};
    struct Accept {};
    struct Fail {};
    struct Hold {}; // answered later through pending()
    using Answer = std::variant<Refuse, Accept, Fail, Hold>;

    // Answers are used first in, first out, one per open() call; once the queue is empty, every
    // further call is refused.
    void answerNext(Answer answer) { m_answers.enqueue(answer); }

    // Records each address before answering, so a test can check what was asked for even after a
    // refusal or failure. Apart from Hold, each answer comes back as a future that has already
    // finished. A new Hold replaces the previously held promise, so only the latest one can still
    // be answered.
    QFuture<bool> open(const QUrl& url) override {
        m_opened.append(url);
        const Answer answer = m_answers.isEmpty() ? Answer(Refuse{}) : m_answers.dequeue();
        if (std::holds_alternative<Hold>(answer)) {
            m_pending = std::make_unique<QPromise<bool>>();
            m_pending->start();
            return m_pending->future();
        }
        QPromise<bool> promise;
        promise.start();
        // Fail stores an exception instead of a result, so the caller sees an error that is
        // distinct from a plain refusal.
        if (std::holds_alternative<Fail>(answer))
            promise.setException(std::make_exception_ptr(std::runtime_error("no handler process")));
        else
            promise.addResult(std::holds_alternative<Accept>(answer));
        promise.finish();
        return promise.future();
    }

    // Null until a Hold answer has been used; the test then adds the result and finishes the
    // promise itself.
    QPromise<bool>* pending() const { return m_pending.get(); }
    const QList<QUrl>& opened() const { return m_opened; }

private:
    QQueue<Answer> m_answers;
    QList<QUrl> m_opened;
    // Owned here so the held future stays unfinished for as long as the test needs it.
    std::unique_ptr<QPromise<bool>> m_pending;
};

// The information pages put into a home screen the way the screen itself does.
SettingsPanel* wireInfoPages(HomeScreen& screen, TerminalSettings& settings, LinkOpener& links) {
    // About is given as a factory rather than a widget, so the screen can build a new panel each
    // time the page is entered; AboutStartsAfreshAfterLeavingIt relies on that. Learn and Settings
    // are fixed widgets at positions 4 and 5.
    screen.setAboutPageFactory([](QWidget* parent) { return new AboutTerminalPanel(parent); });
    screen.setPage(4, new LearnGuidePanel);
    // The Settings page keeps no visibility flag of its own. It reads the value from the screen's
    // state and writes it back through the screen, and the stateChanged connection makes it
    // refresh after any other change, such as the top-bar toggle. Both lambdas hold a reference to
    // the screen.
    auto* settingsPage = new SettingsPanel(
        settings, [&screen] { return screen.state().hostsSidebarVisible; },
        [&screen](bool visible) { screen.setHostsSidebarVisible(visible); }, links);
    QObject::connect(&screen, &HomeScreen::stateChanged, settingsPage, &SettingsPanel::refresh);
    screen.setPage(5, settingsPage);
    return settingsPage;
}

// Plain-text labels are taken as they are; any other label is rendered through a text document, so
// markup and entities never reach the comparisons.
QString plainText(const QLabel* label) {
    if (label->textFormat() == Qt::PlainText)
        return label->text();
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
}

// Collects the text of every non-empty label under root, hidden ones included, in the order
// findChildren returns them.
QStringList texts(const QWidget* root) {
    QStringList out;
    for (const QLabel* label : root->findChildren<QLabel*>())
        if (!label->text().isEmpty())
            out << plainText(label);
    return out;
}

// Delivers layout requests first so geometry is final, then deferred deletions so objects
// scheduled for deletion are gone before a QPointer is checked, then any other pending events.
void settle() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QApplication::processEvents();
}

class InfoPagesTest : public ::testing::Test {
protected:
    // Animations are turned off so sheets open and close at once. The stored sidebar choice is
    // removed so each test starts from the default. Hosts and settings are loaded before any
    // screen reads them.
    void SetUp() override {
        ModalLayer::setAnimationsEnabled(false);
        preferences.remove(HomeScreen::kSidebarPrefKey);
        await(store.load());
        await(settings.load());
    }

    KeychainSecureStore secrets;
    QTemporaryDir dataDir;
    // Members are built in declaration order, so the temporary folder exists before the store is
    // given a path inside it, and the secrets object exists before the store refers to it.
    HostStore store{secrets, dataDir.filePath("corvane/hosts.json")};
    TerminalSettings settings;
    Preferences preferences;
    test::ScriptedFileDialogs dialogs;
    ScriptedLinkOpener links;
};

// A window with a notice bar holding one Settings page.
struct SettingsWindow {
    // Only a null picture path selects the shorter constructor. Any other path, even one to a
    // missing file, is passed on with a null argument before it. The switch is bound to the local
    // flag instead of a home screen.
    SettingsWindow(TerminalSettings& settings, LinkOpener& links, const QString& picturePath = QString())
        : bar(&window) {
        auto* layout = new QVBoxLayout(&window);
        page = picturePath.isNull()
                   ? new SettingsPanel(
                         settings, [this] { return flag; }, [this](bool on) { flag = on; }, links)
                   : new SettingsPanel(
                         settings, [this] { return flag; }, [this](bool on) { flag = on; }, links, nullptr,
                         picturePath);
        layout->addWidget(page);
        window.resize(900, 800);
        window.show();
    }
    QWidget window;
    // Declared after the window, so the window exists when it becomes the bar's parent, and the
    // bar is destroyed before the window.
    NoticeBar bar;
    bool flag = true;
    // A QPointer because one test deletes the page directly; after that it reads as null instead
    // of dangling.
    QPointer<SettingsPanel> page;
};

} // namespace

// Rail button 6 shows About. After the reveal is forced and lines are typed, moving to rail 4 and
// settling must destroy that panel. Coming back builds a new panel whose reveal starts from zero,
// with empty history and input and a running boot timer.
TEST_F(InfoPagesTest, AboutStartsAfreshAfterLeavingIt) {
    HomeScreen screen(store, settings, preferences, dialogs);
    wireInfoPages(screen, settings, links);
    screen.resize(1200, 800);
    screen.show();

    QTest::mouseClick(screen.rail()->button(6), Qt::LeftButton);
    QPointer<AboutTerminalPanel> first = qobject_cast<AboutTerminalPanel*>(screen.aboutPanel());
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(first->bootTimerActive());
    first->completeRevealNow();
    first->typeLine(QStringLiteral("help"), true);
    first->typeLine(QStringLiteral("abc"), false);
    ASSERT_FALSE(first->state().history().isEmpty());

    screen.selectRail(4);
    settle();
    EXPECT_TRUE(first.isNull()); // leaving discards the page with its timers and history

    screen.selectRail(6);
    auto* second = qobject_cast<AboutTerminalPanel*>(screen.aboutPanel());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->state().bootShown(), 0);
    EXPECT_FALSE(second->state().interactive());
    EXPECT_TRUE(second->state().history().isEmpty());
    EXPECT_EQ(second->state().input(), QString());
    EXPECT_TRUE(second->bootTimerActive());
    EXPECT_TRUE(second->state().bootFull().contains(QStringLiteral("Last login: ")));
}

// The first screen lives in its own block, so it is destroyed before a second screen is built on a
// new Preferences object; that screen must read back the last choice, which is hidden. Inside the
// block, the switch, the top-bar toggle, a row click and the accessible toggle must each change
// both the screen state and the switch.
TEST_F(InfoPagesTest, SettingsSwitchAndTopBarToggleFollowEachOtherAndSurviveARestart) {
    {
        HomeScreen screen(store, settings, preferences, dialogs);
        SettingsPanel* page = wireInfoPages(screen, settings, links);
        screen.resize(1200, 800);
        screen.show();
        EXPECT_TRUE(page->hostsSwitch()->isChecked()); // nothing stored: shown

        screen.selectRail(5);
        QTest::mouseClick(page->hostsSwitch(), Qt::LeftButton);
        EXPECT_FALSE(screen.state().hostsSidebarVisible);
        EXPECT_TRUE(screen.hostsColumn()->isHidden());
        EXPECT_FALSE(page->hostsSwitch()->isChecked());
        // A fresh Preferences object reads what was saved, which shows the click stored the choice
        // and did not just change the screen.
        EXPECT_EQ(Preferences().readBool(HomeScreen::kSidebarPrefKey), std::optional<bool>(false));

        screen.selectRail(0);
        QTest::mouseClick(screen.sidebarToggle(), Qt::LeftButton);
        EXPECT_TRUE(screen.state().hostsSidebarVisible);
        EXPECT_TRUE(page->hostsSwitch()->isChecked());
        QTest::mouseClick(screen.sidebarToggle(), Qt::LeftButton);
        EXPECT_FALSE(page->hostsSwitch()->isChecked());

        screen.selectRail(5); // a click anywhere on the row flips the switch too
        QWidget* row = page->hostsSwitch()->parentWidget();
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(20, row->height() / 2));
        EXPECT_TRUE(screen.state().hostsSidebarVisible);
        EXPECT_TRUE(page->hostsSwitch()->isChecked());
        QTest::mouseClick(page->hostsSwitch(), Qt::LeftButton);
        EXPECT_FALSE(screen.state().hostsSidebarVisible);
        // An assistive tool's toggle action flips it as a click does.
        corvane::test::toggleAccessibly(page->hostsSwitch());
        EXPECT_TRUE(screen.state().hostsSidebarVisible);
        EXPECT_FALSE(screen.hostsColumn()->isHidden());
        corvane::test::toggleAccessibly(page->hostsSwitch());
        EXPECT_FALSE(screen.state().hostsSidebarVisible);
        EXPECT_FALSE(page->hostsSwitch()->isChecked());
    }
    Preferences reopened;
    HomeScreen restarted(store, settings, reopened, dialogs);
    SettingsPanel* page = wireInfoPages(restarted, settings, links);
    EXPECT_FALSE(restarted.state().hostsSidebarVisible);
    EXPECT_TRUE(restarted.hostsColumn()->isHidden());
    EXPECT_FALSE(page->hostsSwitch()->isChecked());
}

// The sheet body is looked up from the window before and after the click, which proves the row
// opened it. The layer is dismissed at the end so no modal outlives the test.
TEST_F(InfoPagesTest, AppearanceRowOpensTheSheet) {
    SettingsWindow w(settings, links);
    EXPECT_EQ(findTerminalAppearanceBody(&w.window), nullptr);
    QTest::mouseClick(w.page->appearanceRow(), Qt::LeftButton);
    EXPECT_NE(findTerminalAppearanceBody(&w.window), nullptr);
    ModalLayer* layer = ModalLayer::topmostOver(&w.window);
    ASSERT_NE(layer, nullptr);
    layer->finish(ModalLayer::kDismissed);
}

// Each case uses its own opener and window, so the single queued answer goes to the single click.
// A refusal names the address in the notice, while a failure shows a general message. qWaitFor
// lets the notice appear after the click has returned.
TEST_F(InfoPagesTest, LinkButtonsOpenTheirAddressesAndReportRefusals) {
    struct Case {
        const char* button;
        ScriptedLinkOpener::Answer answer;
        QString address;
        QString notice;
    };
    const Case cases[] = {
        {"Telegram", ScriptedLinkOpener::Refuse{}, DeveloperLinks::telegram(),
         "Could not open: " + DeveloperLinks::telegram()},
        {"Facebook", ScriptedLinkOpener::Refuse{}, DeveloperLinks::facebook(),
         "Could not open: " + DeveloperLinks::facebook()},
        {"Telegram", ScriptedLinkOpener::Fail{}, DeveloperLinks::telegram(), "Could not open link."},
    };
    for (const Case& c : cases) {
        ScriptedLinkOpener opener;
        SettingsWindow w(settings, opener);
        opener.answerNext(c.answer);
        // The button is picked by its label, and the next check confirms that label is the
        // button's text.
        QPushButton* button =
            QString::fromLatin1(c.button) == "Telegram" ? w.page->telegramButton() : w.page->facebookButton();
        EXPECT_EQ(button->text(), QString::fromLatin1(c.button));
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_EQ(opener.opened().size(), 1);
        EXPECT_EQ(opener.opened().first(), QUrl(c.address));
        EXPECT_TRUE(QTest::qWaitFor([&] { return w.bar.currentText() == c.notice; }))
            << c.button << ": " << w.bar.currentText().toStdString();
    }
}

// Two cases must leave the bar empty: an accepted link, and a page deleted while its request is
// held. In the second case the held promise is answered false only after the page is gone. The
// launch future must still finish, and no notice may be shown or queued.
TEST_F(InfoPagesTest, AnOpenedLinkOrAGonePageShowsNothing) {
    {
        SettingsWindow w(settings, links);
        links.answerNext(ScriptedLinkOpener::Accept{});
        // await returns once the launch finishes, and processEvents then delivers any queued
        // notice before the bar is read.
        await(launchExternalUrl(w.page, DeveloperLinks::telegram(), links));
        QApplication::processEvents();
        EXPECT_EQ(w.bar.currentText(), QString());
    }
    {
        SettingsWindow w(settings, links);
        links.answerNext(ScriptedLinkOpener::Hold{});
        QFuture<void> done = launchExternalUrl(w.page, DeveloperLinks::facebook(), links);
        delete w.page; // the page goes before the opener answers
        links.pending()->addResult(false);
        links.pending()->finish();
        EXPECT_TRUE(QTest::qWaitFor([&] { return done.isFinished(); }));
        QApplication::processEvents();
        EXPECT_EQ(w.bar.currentText(), QString());
        EXPECT_EQ(w.bar.pendingCount(), 0);
    }
}

// Text that is not a link never reaches the opener, and it is reported with the same message as an
// opener failure.
TEST_F(InfoPagesTest, AnAddressThatIsNoLinkReportsAFailure) {
    SettingsWindow w(settings, links);
    await(launchExternalUrl(w.page, QStringLiteral("not a link"), links));
    EXPECT_TRUE(links.opened().isEmpty());
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return w.bar.currentText() == QStringLiteral("Could not open link."); }));
}

// A 300 by 200 red JPEG is loaded at size 120. The result must be 120 square, fully transparent in
// a corner pixel and still red at the centre, so the picture is cut to a circle. A missing file
// gives a null pixmap, and the panel then shows a 120 by 120 placeholder label instead.
TEST_F(InfoPagesTest, PictureIsClippedToACircleOrReplacedByThePlaceholder) {
    QTemporaryDir dir;
    const QString path = dir.filePath("me.jpg");
    QImage image(300, 200, QImage::Format_RGB32);
    image.fill(QColor(200, 30, 30));
    ASSERT_TRUE(image.save(path, "JPG"));

    const QPixmap picture = loadDeveloperPicture(path, 120);
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), QSize(120, 120));
    const QImage pixels = picture.toImage();
    EXPECT_EQ(qAlpha(pixels.pixel(2, 2)), 0); // outside the circle
    EXPECT_GT(qRed(pixels.pixel(60, 60)), 150);
    EXPECT_TRUE(loadDeveloperPicture(dir.filePath("missing.jpg"), 120).isNull());

    SettingsWindow withPicture(settings, links, path);
    EXPECT_FALSE(withPicture.page->showsPicturePlaceholder());
    SettingsWindow without(settings, links, dir.filePath("missing.jpg"));
    EXPECT_TRUE(without.page->showsPicturePlaceholder());
    auto* placeholder = without.page->findChild<QLabel*>(QStringLiteral("DeveloperPicture"));
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->size(), QSize(120, 120));
}

// Texts are matched whole, one label each, after rich text is reduced to plain text. Every button,
// at least four of them, must carry an accessible name.
TEST_F(InfoPagesTest, SettingsTextsAndAccessibleNames) {
    SettingsWindow w(settings, links);
    const QStringList shown = texts(w.page);
    for (const char* text :
         {"Settings", "Appearance", "Terminal colors & theme",
          "Presets, custom colors, and the 16 ANSI slots.", "Layout", "Show host list panel",
          "Show the saved hosts column next to the terminal on the Hosts page. You can also toggle "
          "this from the top bar on Hosts.",
          "Meet the developer", "Veshko", "Full-stack developer", "About", "Corvane",
          "SSH terminal and SFTP client for Linux.", "Version 1.0.0"})
        EXPECT_TRUE(shown.contains(QString::fromUtf8(text))) << text;
    const auto buttons = w.page->findChildren<QAbstractButton*>();
    EXPECT_GE(buttons.size(), 4);
    for (const QAbstractButton* button : buttons)
        EXPECT_FALSE(button->accessibleName().isEmpty()) << button->metaObject()->className();
    EXPECT_EQ(w.page->hostsSwitch()->accessibleName(), QStringLiteral("Show host list panel"));
    EXPECT_EQ(w.page->appearanceRow()->accessibleName(), QStringLiteral("Terminal colors & theme"));
}

// The scroll-back field shows the setting and stores what the user chooses; a change made
// elsewhere shows on it.
TEST_F(InfoPagesTest, ScrollbackFieldFollowsTheSetting) {
    // Starting at 1000 gives four steps a known result, 5000, which must reach both the setting
    // and the stored preference without an await. The value is set back to 1000 at the end because
    // every test shares one settings home.
    await(settings.setScrollbackLines(1000));
    SettingsWindow w(settings, links);
    QSpinBox* field = w.page->scrollbackLinesField();
    EXPECT_EQ(field->accessibleName(), QStringLiteral("Scroll-back lines"));
    EXPECT_EQ(field->maximum(), 100000);
    EXPECT_EQ(field->value(), 1000);
    field->stepBy(4); // as the arrow keys do, a thousand lines a step
    EXPECT_EQ(settings.scrollbackLines(), 5000);
    EXPECT_EQ(Preferences().readString(TerminalSettings::kScrollbackLinesKey), QStringLiteral("5000"));
    await(settings.setScrollbackLines(200));
    EXPECT_EQ(field->value(), 200);
    await(settings.setScrollbackLines(1000));
}

// Settles the layout first. At 1300 wide the column stops at its maximum width and sits centred in
// its parent, within one pixel to allow for an odd leftover width.
TEST_F(InfoPagesTest, SettingsColumnIsAtMost560WideAndCentred) {
    SettingsWindow w(settings, links);
    w.window.resize(1300, 800);
    settle();
    const QWidget* column = w.page->column();
    EXPECT_EQ(column->width(), SettingsPanel::kMaxColumnWidth);
    EXPECT_NEAR(column->geometry().center().x(), column->parentWidget()->width() / 2, 1);
}

// Each listed paragraph must be one whole label. The key caps, labels named KeyCap, are checked in
// order, and no shown text may contain the excluded word in the last loop.
TEST(LearnGuide, ShowsEveryText) {
    LearnGuidePanel panel;
    const QStringList shown = texts(&panel);
    const char* const expected[] = {
        "Learn Corvane",
        "Quick guide to SSH, SFTP, shortcuts, and the main UI.",
        "What Corvane does",
        "Corvane connects to remote servers over SSH. Each host has a Terminal tab (interactive shell) and "
        "an SFTP tab "
        "(browse and transfer files). Your hosts and passwords/keys are stored on this device.",
        "Hosts & sessions",
        "Use New host to save address, port, username, and password or SSH key.",
        "Open several hosts at once — each keeps its own connection when you switch.",
        "Session tabs at the top show open connections; × closes only that session.",
        "The open-in-full button hides the host list so the terminal uses the full width.",
        "Long-press or right-click a host for Edit, Disconnect, or Remove.",
        "Switching the left rail (Hosts, Keys, Ports, Snippets, Learn, Settings) does not drop SSH sessions.",
        "Settings",
        "Open Settings (bottom of the left rail) for terminal theme, host list visibility, and version info.",
        "Terminal — copy & paste",
        "Select text with the mouse, then copy. Click inside the terminal before pasting.",
        "Copy selection",
        "Copy (alternate)",
        "Paste",
        "Paste (alternate)",
        "Select all",
        "Ctrl with a letter alone (Ctrl+A, Ctrl+C, Ctrl+V…) goes to the program in the terminal, as in other "
        "Linux terminals.",
        "If a shortcut does nothing, click the terminal once so it has keyboard focus.",
        "SFTP",
        "Open a host, then choose the SFTP tab next to Terminal.",
        "Browse folders, upload/download, and drag files when supported.",
        "Look & feel",
        "Use the palette icon in the top bar or Terminal look in the host list to change colors, presets, "
        "and the "
        "16-color theme.",
        "Tips",
        "Status on each host card shows Connecting, Connected, Ended, or Failed.",
        "Edit host from the long-press / right-click menu to change options like agent forwarding or startup "
        "command.",
    };
    for (const char* text : expected)
        EXPECT_TRUE(shown.contains(QString::fromUtf8(text))) << text;
    // The key caps of the five shortcut rows, in order: copy, paste and select all take Shift
    // with Ctrl, so that Ctrl with a letter reaches the program.
    QStringList caps;
    for (const QLabel* label : panel.findChildren<QLabel*>(QStringLiteral("KeyCap")))
        caps << label->text();
    EXPECT_EQ(caps, (QStringList{"Ctrl", "Shift", "C", "Ctrl", "Insert", "Ctrl", "Shift", "V", "Shift",
                                 "Insert", "Ctrl", "Shift", "A"}));
    // The five rows join their caps with two, one, two, one and two plus signs, which makes eight.
    EXPECT_EQ(shown.count(QStringLiteral("+")), 8);
    for (const QString& text : shown)
        EXPECT_FALSE(text.contains(QStringLiteral("Windows"))) << text.toStdString();
}

// At 1400 wide the column is held at its maximum width and centred in the scroll area's viewport,
// within one pixel.
TEST(LearnGuide, WideWindowKeepsTheColumnAt760AndCentred) {
    LearnGuidePanel panel;
    panel.resize(1400, 700);
    panel.show();
    settle();
    const QWidget* column = panel.column();
    EXPECT_EQ(column->width(), LearnGuidePanel::kMaxColumnWidth);
    EXPECT_NEAR(column->geometry().center().x(), panel.viewport()->width() / 2, 1);
}

// At 260 wide the column must be narrower than the window and taller than it, so the panel
// scrolls. Every visible label must end inside the column both across and down, and every wrapping
// label must be at least as tall as its wrapped text needs.
TEST(LearnGuide, NarrowWindowWrapsEverythingAndScrolls) {
    LearnGuidePanel panel;
    panel.resize(260, 500);
    panel.show();
    settle();
    const QWidget* column = panel.column();
    EXPECT_LT(column->width(), 260);
    EXPECT_GT(panel.verticalScrollBar()->maximum(), 0); // taller than the window: it scrolls
    for (const QLabel* label : column->findChildren<QLabel*>()) {
        if (!label->isVisible())
            continue;
        const QRect inColumn(label->mapTo(column, QPoint(0, 0)), label->size());
        EXPECT_LE(inColumn.right(), column->width()) << plainText(label).toStdString();
        if (label->wordWrap()) {
            EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                << plainText(label).toStdString();
        }
        EXPECT_LE(inColumn.bottom(), column->height());
    }
    // The caps of "Copy selection" no longer fit on one line.
    QList<int> rows;
    // The first three caps belong to the "Copy selection" row; a later cap lying lower than the
    // first shows that the row broke onto a second line.
    for (const QLabel* cap : column->findChildren<QLabel*>(QStringLiteral("KeyCap")).mid(0, 3))
        rows << cap->mapTo(column, QPoint(0, 0)).y();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_GT(rows.last(), rows.first());
}
