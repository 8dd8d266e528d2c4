// Writes one PNG per screen and state into the folder given as the only argument.
#include "corvane_app.h"
#include "gallery_fixtures.h"
#include "keys/key_store.h"
#include "keys/known_hosts_list.h"
#include "platform/preferences.h"
#include "screens/home_screen.h"
#include "screens/hosts_column.h"
#include "services/host_store.h"
#include "services/terminal_settings.h"
#include "ssh/known_hosts.h"
#include "terminal/terminal_find_bar.h"
#include "terminal/terminal_view.h"
#include "theme/app_theme.h"
#include "widgets/appearance/terminal_appearance_sheet.h"
#include "widgets/common/bottom_sheet.h"
#include "widgets/hosts/host_editor_sheet.h"
#include "widgets/info/about_terminal_panel.h"
#include "widgets/keys/generate_key_dialog.h"
#include "widgets/keys/keys_page.h"
#include "widgets/session/auth_dialogs.h"
#include "widgets/session/host_session_panel.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFutureWatcher>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <functional>

using namespace corvane;

namespace {

using gallery::wait;

// Runs a local event loop until a single-shot timer quits it, so queued paints, layout passes and
// deferred signals are handled before the caller goes on; the wait is 60 ms by default.
void settle(int ms = 60) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Saves screenshots into one output folder and keeps a sticky failure flag. A write that fails is
// reported on stderr while the remaining screens are still written, and main turns the flag into
// exit code 1.
class Gallery {
public:
    explicit Gallery(QString outDir) : m_out(std::move(outDir)) {}

    // Settles first so the widget has painted its latest state, then grabs just that widget, not
    // the screen, and saves it as name plus ".png" in the output folder. With folder "shots" and
    // name "settings" the file is "shots/settings.png", and that path is printed on stdout.
    void shoot(QWidget* widget, const QString& name) {
        settle();
        const QString path = QDir(m_out).filePath(name + ".png");
        if (!widget->grab().save(path)) {
            std::fprintf(stderr, "gallery: could not write %s\n", qPrintable(path));
            m_failed = true;
            return;
        }
        std::printf("%s\n", qPrintable(path));
    }
    bool failed() const { return m_failed; }

private:
    QString m_out;
    bool m_failed = false;
};

// Members are built in declaration order, so secrets and scratch exist before the host store that
// is constructed from them, and on destruction the store goes first. The hosts file lives in the
// temporary folder, which QTemporaryDir removes with the struct.
struct Services {
    gallery::MemorySecureStore secrets;
    Preferences preferences;
    TerminalSettings settings;
    QTemporaryDir scratch;
    HostStore store{secrets, scratch.filePath(QStringLiteral("corvane/hosts.json"))};
};

// Dismisses only the topmost modal layer over the window, if there is one, then settles so it has
// left before the next shot; stacked layers need one call each.
void closeTopLayer(QWidget* window) {
    if (ModalLayer* layer = ModalLayer::topmostOver(window))
        layer->finish(ModalLayer::kDismissed);
    settle();
}

// Order matches the rail indices given to selectRail: 4 is learn, 5 settings and 6 about, as
// shootInformationPages uses them. shootFrame's loop runs over all seven.
const char* const kRailNames[] = {"hosts", "keys", "ports", "snippets", "learn", "settings", "about"};

// Builds a fresh window and shoots each rail's page as "frame-<rail>-<variant>", for example
// "frame-keys-empty", then the hosts page with its sidebar hidden. main calls it once before and
// once after the sample hosts are added.
void shootFrame(Gallery& gallery, Services& services, const QString& variant) {
    CorvaneApp window(services.store, services.settings, services.preferences);
    window.show();
    for (int i = 0; i < 7; ++i) {
        window.homeScreen()->selectRail(i);
        // The about page is put back into its typing state before every shot; if the panel is of
        // another type, the cast yields null and the step is skipped.
        if (auto* about = qobject_cast<AboutTerminalPanel*>(window.homeScreen()->aboutPanel()))
            showAboutGalleryState(*about, AboutGalleryState::typing); // the same frame every run
        gallery.shoot(&window, QStringLiteral("frame-%1-%2").arg(kRailNames[i], variant));
    }
    window.homeScreen()->selectRail(0);
    window.homeScreen()->setHostsSidebarVisible(false);
    gallery.shoot(&window, QStringLiteral("frame-hosts-%1-column-hidden").arg(variant));
    window.homeScreen()->setHostsSidebarVisible(true);
}

// The hosts column on a desktop without a secure store: one quiet line says so.
void shootWithoutSecureStore(Gallery& gallery, Services& services) {
    // The in-memory secret store now reports itself unavailable, so the window built next shows
    // the hosts column's notice; availability is restored afterwards for the steps that follow.
    services.secrets.setAvailable(false);
    {
        // The inner scope destroys this window before the store is made available again.
        CorvaneApp window(services.store, services.settings, services.preferences);
        window.show();
        settle();
        gallery.shoot(&window, QStringLiteral("hosts-column-no-secure-store"));
    }
    services.secrets.setAvailable(true);
}

// Sessions in every state, tabs in the top bar, the host strip, menus and sheets.
void shootSessions(Gallery& gallery, Services& services) {
    // Indexes hosts 0 to 4, so the store must hold at least five profiles; main calls this once,
    // after adding the sample hosts.
    CorvaneApp window(services.store, services.settings, services.preferences);
    window.show();
    HomeScreen* home = window.homeScreen();
    const QList<HostProfile> hosts = services.store.hosts();
    // Tab i gets states[i]: the first host's tab is connected, the second connecting, the third
    // failed and the fourth disconnected.
    const HostSessionState states[] = {HostSessionState::connected, HostSessionState::connecting,
                                       HostSessionState::failed, HostSessionState::disconnected};
    for (int i = 0; i < 4; ++i) {
        home->appendSession(hosts[i].id());
        // Reads the active tab id right after appending, so this relies on appendSession leaving
        // the new tab active.
        home->onSessionStateChanged(*home->state().activeTabId, states[i]);
    }
    home->appendSession(hosts[0].id()); // a second tab of the first host
    home->appendSession(hosts[4].id()); // a tab that has not reported yet: no badge, but "Disconnect"
    // Goes back to the first tab, the connected one of the first host.
    home->selectTab(home->state().openTabs.first().tabId);
    gallery.shoot(&window, QStringLiteral("hosts-cards-every-badge"));

    // Filters the column with "zzz" for the no-match shot; clearing the field afterwards brings
    // the full list back for the later shots.
    home->hostsColumn()->searchField()->setText(QStringLiteral("zzz"));
    gallery.shoot(&window, QStringLiteral("hosts-column-no-match"));
    home->hostsColumn()->searchField()->clear();

    home->setHostsSidebarVisible(false);
    gallery.shoot(&window, QStringLiteral("top-bar-tabs-host-strip"));
    home->setHostsSidebarVisible(true);

    // The first host has two tabs by now, so its menu is shot with them.
    home->hostMenu(hosts[0]);
    gallery.shoot(&window, QStringLiteral("host-menu-with-tabs"));
    closeTopLayer(&window);
    // Closes the one tab of the fifth host, so its menu is shot without tabs.
    home->disconnectAllForHost(hosts[4].id());
    home->hostMenu(hosts[4]);
    gallery.shoot(&window, QStringLiteral("host-menu-no-tabs"));
    closeTopLayer(&window);

    home->showOpenSessionSheet();
    gallery.shoot(&window, QStringLiteral("open-session-sheet"));
    closeTopLayer(&window);

    // Each run opens the editor with its own scripted file dialogs: empty for a new host, then
    // filled from the second host and then from the first.
    for (const auto& [name, existing] : std::vector<std::pair<QString, std::optional<HostProfile>>>{
             {QStringLiteral("host-editor-new"), std::nullopt},
             {QStringLiteral("host-editor-existing-password"), hosts[1]},
             {QStringLiteral("host-editor-existing-key"), hosts[0]}}) {
        gallery::ScriptedFileDialogs dialogs;
        HostEditorSheet* sheet = openHostEditor(&window, services.store, existing, dialogs, false);
        gallery.shoot(&window, name);
        sheet->dismiss();
        settle(300);
    }
}

// One window serves the about, learn and settings pages. Learn is shot at 1400 and at 760 pixels
// wide, and the width goes back to 1400 before settings.
void shootInformationPages(Gallery& gallery, Services& services) {
    CorvaneApp window(services.store, services.settings, services.preferences);
    window.show();
    HomeScreen* home = window.homeScreen();
    home->selectRail(6);
    // Dereferenced without a check, so the about panel must be an AboutTerminalPanel here.
    auto* about = qobject_cast<AboutTerminalPanel*>(home->aboutPanel());
    showAboutGalleryState(*about, AboutGalleryState::typing);
    gallery.shoot(&window, QStringLiteral("about-typing"));
    showAboutGalleryState(*about, AboutGalleryState::afterHelpInput);
    gallery.shoot(&window, QStringLiteral("about-after-help"));
    window.resize(1400, 900);
    home->selectRail(4);
    gallery.shoot(&window, QStringLiteral("learn-wide"));
    window.resize(760, 900);
    gallery.shoot(&window, QStringLiteral("learn-narrow"));
    window.resize(1400, 900);
    home->selectRail(5);
    gallery.shoot(&window, QStringLiteral("settings"));
}

// The Keys page, its dialogs and the review of a changed host key, over the fixture keys.
void shootKeys(Gallery& gallery, Services& services) {
    // Hands the keys screens a callback that routes each shot through gallery, so their failed
    // saves count toward the exit code too.
    gallery::shootKeysScreens([&gallery](QWidget* w, const QString& name) { gallery.shoot(w, name); },
                              services.secrets, services.store);
}

// Runs before main adds any host, so the sheet is shot with the freshly loaded scratch store.
void shootEmptyOpenSession(Gallery& gallery, Services& services) {
    CorvaneApp window(services.store, services.settings, services.preferences);
    window.show();
    window.homeScreen()->showOpenSessionSheet();
    gallery.shoot(&window, QStringLiteral("open-session-sheet-no-hosts"));
    closeTopLayer(&window);
}

// Each state gets a fresh window, so nothing one state leaves open carries into the next.
void shootAppearance(Gallery& gallery, Services& services) {
    const std::pair<TerminalAppearanceGalleryState, const char*> states[] = {
        {TerminalAppearanceGalleryState::presetChosen, "appearance-sheet-preset"},
        {TerminalAppearanceGalleryState::customPalette, "appearance-sheet-custom"},
        {TerminalAppearanceGalleryState::colorDialog, "appearance-color-dialog"},
    };
    for (const auto& [state, name] : states) {
        CorvaneApp window(services.store, services.settings, services.preferences);
        window.show();
        showTerminalAppearanceGalleryState(&window, services.settings, state);
        gallery.shoot(&window, QString::fromLatin1(name));
        // closeTopLayer removes one layer per call, so this loops until no modal layer is left
        // over the window, however many the state opened.
        while (ModalLayer::topmostOver(&window))
            closeTopLayer(&window);
    }
}

// A session's terminal with coloured output, as a shell would leave it.
const char kSampleOutput[] =
    "\033[1;32mdeploy@web-01\033[0m:\033[1;34m~/app\033[0m$ ls -l --color\r\n"
    "total 24\r\n"
    "drwxr-xr-x 2 deploy deploy 4096 Dec 15 09:12 \033[1;34mconfig\033[0m\r\n"
    "-rwxr-xr-x 1 deploy deploy 8312 Dec 15 09:12 \033[1;32mdeploy.sh\033[0m\r\n"
    "-rw-r--r-- 1 deploy deploy  912 Dec 14 17:40 README.md\r\n"
    "lrwxrwxrwx 1 deploy deploy   14 Dec 14 17:40 \033[1;36mcurrent\033[0m -> releases/42\r\n"
    "\033[1;32mdeploy@web-01\033[0m:\033[1;34m~/app\033[0m$ systemctl is-active app\r\n"
    "\033[32mactive\033[0m\r\n"
    "\033[1;32mdeploy@web-01\033[0m:\033[1;34m~/app\033[0m$ tail -n 3 log/app.log\r\n"
    "\033[2m2026-12-15 09:14:01\033[0m \033[36mINFO\033[0m  listening on :8080\r\n"
    "\033[2m2026-12-15 09:14:07\033[0m \033[33mWARN\033[0m  slow request /api/report 1.8 s\r\n"
    "\033[2m2026-12-15 09:14:09\033[0m \033[31mERROR\033[0m upstream timed out\r\n"
    "\033[1;32mdeploy@web-01\033[0m:\033[1;34m~/app\033[0m$ ";

// The questions of a login: the server's password, a two-factor round, a key's passphrase.
void shootLoginDialogs(Gallery& gallery, QWidget& window, QWidget* panel) {
    // Fills the line edit at position index among all line edits under the window, in findChildren
    // order, and does nothing when there are fewer. The two-factor dialog uses positions 0 and 1.
    const auto typeInto = [&window](int index, const QString& text) {
        const auto fields = window.findChildren<QLineEdit*>();
        if (index < fields.size())
            fields[index]->setText(text);
    };
    AuthQuestion password;
    password.prompts = {{QStringLiteral("Password"), false}};
    password.retry = true;
    password.destination = QStringLiteral("deploy@web-01.example.org:22");
    // The answer callback ignores its result; each dialog is closed through closeTopLayer instead
    // of being answered.
    showAuthDialog(panel, AuthPromptForm::forQuestion(password), [](std::optional<QStringList>, bool) {});
    typeInto(0, QStringLiteral("hunter22"));
    gallery.shoot(&window, QStringLiteral("session-password-dialog"));
    closeTopLayer(&window);

    AuthQuestion twoFactor;
    twoFactor.kind = AuthQuestion::Kind::keyboardInteractive;
    twoFactor.name = QStringLiteral("Two-factor login");
    twoFactor.destination = QStringLiteral("deploy@web-01.example.org:22");
    twoFactor.instruction = QStringLiteral("Enter your password, then the code from your authenticator app.");
    twoFactor.prompts = {{QStringLiteral("Password: "), false},
                         {QStringLiteral("Verification code: "), true}};
    showAuthDialog(panel, AuthPromptForm::forQuestion(twoFactor), [](std::optional<QStringList>, bool) {});
    typeInto(0, QStringLiteral("hunter22"));
    typeInto(1, QStringLiteral("492 817"));
    gallery.shoot(&window, QStringLiteral("session-keyboard-interactive-dialog"));
    closeTopLayer(&window);

    showAuthDialog(panel,
                   AuthPromptForm::forPassphrase(QStringLiteral("/home/deploy/.ssh/id_ed25519"), false),
                   [](std::optional<QStringList>, bool) {});
    gallery.shoot(&window, QStringLiteral("session-passphrase-dialog"));
    closeTopLayer(&window);
}

// Uses two scoped windows. The first holds a panel previewed as connected for the selection, paste
// chip, host key and login shots; the second holds a panel that really tries to connect and fails.
void shootSessionPanels(Gallery& gallery, Services& services) {
    // Requires at least one saved host.
    const HostProfile host = services.store.hosts().first();
    {
        QWidget window;
        window.resize(1000, 640);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        // The panel is a child of window and is deleted with it at the end of the scope. main has
        // turned auto-connect off, so nothing connects yet.
        auto* panel = new HostSessionPanel("gallery-1", host, services.store, services.settings, {}, &window);
        layout->addWidget(panel);
        window.show();
        settle();
        panel->previewAsConnected();
        panel->terminalView()->write(kSampleOutput);
        settle();
        // Select "deploy.sh" on its line: the Copy chip appears above it.
        panel->terminal().screen().setSelection(terminal::SelectionRange{{3, 44}, {3, 53}});
        // Setting the selection on the screen model bypasses the view's mouse handling, so the
        // view is asked to repaint, and the panel to recompute its overlays, by hand.
        panel->terminalView()->scheduleRepaint();
        panel->refreshOverlays();
        gallery.shoot(&window, QStringLiteral("session-connected-selection"));

        panel->terminal().screen().clearSelection();
        panel->refreshOverlays();
        const QPoint empty(panel->terminalView()->viewport()->width() / 2,
                           panel->terminalView()->viewport()->height() - 120);
        QTest::mouseClick(panel->terminalView()->viewport(), Qt::LeftButton, {}, empty);
        QTest::mouseClick(panel->terminalView()->viewport(), Qt::LeftButton, {}, empty);
        // Waits longer than settle's default so the paste chip has time to show before the shot.
        settle(200);
        gallery.shoot(&window, QStringLiteral("session-paste-chip"));

        // A made-up host key handed field by field to the host key dialog; its last field stays
        // empty.
        HostKeyInfo info{QStringLiteral("web-01.example.org"),
                         2222,
                         QStringLiteral("ssh-ed25519"),
                         QStringLiteral("ED25519"),
                         256,
                         QStringLiteral("SHA256:u1Jx0m2V9c8yqkqYc4Jb6fQm8yGq0H1s3bZ0rT9pW7E"),
                         {}};
        // The callback ignores the answer; the dialog is dismissed as a layer.
        showHostKeyDialog(panel, info, [](bool) {});
        gallery.shoot(&window, QStringLiteral("session-host-key-dialog"));
        closeTopLayer(&window);

        shootLoginDialogs(gallery, window, panel);
    }
    {
        // A connection that fails at once: nothing listens on port 1 of this machine.
        HostProfileFields f = host.fields();
        // Only the copy changes: the panel receives host.copyWith(f), and the const saved host is
        // left as it was.
        f.host = QStringLiteral("127.0.0.1");
        f.port = 1;
        f.authKind = AuthKind::password;
        QWidget window;
        window.resize(1000, 640);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        bool failed = false;
        // The state callback latches failed, so once a failed state is seen, later states can't
        // clear it.
        auto* panel = new HostSessionPanel(
            "gallery-2", host.copyWith(f), services.store, services.settings,
            [&failed](HostSessionState s) { failed = failed || s == HostSessionState::failed; }, &window);
        layout->addWidget(panel);
        window.show();
        // Connecting is started by hand because auto-connect is off.
        panel->startConnecting();
        // Waits up to 10 seconds. On a timeout it only warns and still shoots, without marking the
        // gallery as failed.
        if (!QTest::qWaitFor([&] { return failed; }, 10000))
            std::fprintf(stderr, "gallery: the failing session did not fail in time\n");
        gallery.shoot(&window, QStringLiteral("session-failed"));
    }
}

// The panel is built from the first fixture host rather than from the store, and is switched to
// its SFTP tab before the browser screens. The window is passed on so their last shot shows this
// panel's waiting page.
void shootSftp(Gallery& gallery, Services& services) {
    gallery::ScriptedFileDialogs dialogs;
    QWidget window;
    window.resize(1000, 640);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* panel = new HostSessionPanel("gallery-3", gallery::sampleHosts().first(), services.store,
                                       services.settings, {}, &window);
    layout->addWidget(panel);
    window.show();
    panel->setCurrentTab(HostSessionPanel::sftpTab);
    gallery::shootSftpScreens([&gallery](QWidget* w, const QString& name) { gallery.shoot(w, name); },
                              dialogs, &window);
}

} // namespace

// The terminal's everyday tools: the find bar, the right-click menu, a link under the
// pointer with Ctrl held, text an input method is composing.
void shootTerminalTools(Gallery& gallery, Services& services) {
    // Works on a panel previewed as connected. Each tool is shown and then undone before the next,
    // so one shot's state does not carry into the following one.
    QWidget window;
    window.resize(1000, 640);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* panel = new HostSessionPanel("gallery-tools", services.store.hosts().first(), services.store,
                                       services.settings, {}, &window);
    layout->addWidget(panel);
    window.show();
    settle();
    panel->previewAsConnected();
    terminal::TerminalView* view = panel->terminalView();
    view->write(kSampleOutput);
    // The last line written before the new prompt is the echo's output, which linkLine below
    // points at.
    view->write("echo see https://example.org/docs/deploy.html for details\r\n"
                "see https://example.org/docs/deploy.html for details\r\n"
                "\033[1;32mdeploy@web-01\033[0m:\033[1;34m~/app\033[0m$ ");
    settle();

    view->openFind();
    view->findBar()->queryField()->setText(QStringLiteral("deploy"));
    settle();
    gallery.shoot(&window, QStringLiteral("terminal-find-bar"));
    view->closeFind();

    view->terminal().screen().setSelection(terminal::SelectionRange{{3, 44}, {3, 53}});
    // This code deletes the returned menu itself once it is shot. The menu pops up at a viewport
    // point mapped to screen coordinates.
    QMenu* menu = view->createContextMenu(&window);
    menu->popup(view->viewport()->mapToGlobal(QPoint(200, 120)));
    settle();
    // The popup is its own top-level window, so it is grabbed directly; a grab of window would not
    // contain it.
    gallery.shoot(menu, QStringLiteral("terminal-context-menu"));
    menu->close();
    delete menu;
    view->terminal().screen().clearSelection();

    // Gives the absolute row of the line just above the cursor, counting scrollback rows first:
    // with 0 rows in scrollback and the cursor on row 16, it is row 15. That line is the echo's
    // output, and column 10 falls inside the URL that follows "see ".
    const int linkLine =
        view->terminal().screen().scrollbackSize() + view->terminal().screen().cursor().row - 1;
    // Two pixels right of the cell's left edge and half a line down, so the point lies inside the
    // cell.
    const QPointF overLink = view->cellTopLeft({linkLine, 10}) + QPointF(2, view->lineHeight() / 2);
    // A plain move with Ctrl held and no button pressed.
    QMouseEvent hover(QEvent::MouseMove, overLink, view->viewport()->mapToGlobal(overLink), Qt::NoButton,
                      Qt::NoButton, Qt::ControlModifier);
    QCoreApplication::sendEvent(view->viewport(), &hover);
    settle();
    gallery.shoot(&window, QStringLiteral("terminal-link-under-pointer"));
    // Moving to the top-left corner without modifiers takes the pointer off the link before the
    // next shot.
    QMouseEvent away(QEvent::MouseMove, QPointF(2, 2), view->viewport()->mapToGlobal(QPointF(2, 2)),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view->viewport(), &away);

    // The pre-edit string goes to the view itself, not its viewport, and stays uncommitted for the
    // shot.
    QInputMethodEvent preedit(QStringLiteral("\u00b4"), {}); // a dead acute, waiting for its letter
    QCoreApplication::sendEvent(view, &preedit);
    settle();
    gallery.shoot(&window, QStringLiteral("terminal-preedit"));

    // A link whose text names another host than the one it opens: Ctrl+click asks first.
    view->write("\r\n\033]8;;https://evil.example/login\033\\https://bank.example/login\033]8;;\033\\\r\n");
    settle();
    // The same row arithmetic as linkLine, for the line just written; column 4 lies within the
    // link text.
    const int deceptiveLine =
        view->terminal().screen().scrollbackSize() + view->terminal().screen().cursor().row - 1;
    const QPointF overDeceptive = view->cellTopLeft({deceptiveLine, 4}) + QPointF(2, view->lineHeight() / 2);
    // A press carrying the left button, then a release with none, both with Ctrl, sent straight to
    // the viewport as one Ctrl+click.
    for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent click(type, overDeceptive, view->viewport()->mapToGlobal(overDeceptive), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                          Qt::ControlModifier);
        QCoreApplication::sendEvent(view->viewport(), &click);
    }
    settle();
    // The question is shot only if the view opened one as its child; rejecting it closes it.
    if (auto* question = view->findChild<QMessageBox*>()) {
        gallery.shoot(question, QStringLiteral("terminal-link-question"));
        question->reject();
    }
}

int main(int argc, char** argv) {
    // Any other argument count prints usage and exits with 2, distinct from the 1 main returns
    // when a shot fails.
    if (argc != 2) {
        std::fprintf(stderr, "usage: corvane_gallery OUTPUT_DIR\n");
        return 2;
    }
    // Nothing of the person rendering shows: HOME and the app data live in a scratch folder.
    QTemporaryDir home;
    gallery::useScratchHome(home.path());
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("CorvaneGallery"));
    applyDarkTheme(app);
    // Modal layers open without animation, so the short settle before each shot sees them fully
    // shown.
    ModalLayer::setAnimationsEnabled(false);
    HostSessionPanel::setAutoConnect(false); // the sample hosts do not exist
    // Creates the output folder with any missing parents; a save into a folder that could not be
    // made fails and sets the exit code.
    QDir().mkpath(QString::fromLocal8Bit(argv[1]));
    Gallery gallery(QString::fromLocal8Bit(argv[1]));

    Services services;
    // Settings and hosts are loaded, and waited for, before any window reads them.
    wait(services.settings.load());
    wait(services.store.load());

    // Shot with the freshly loaded scratch store. shootEmptyOpenSession also needs the store
    // without hosts, so both run before the sample hosts are added.
    shootFrame(gallery, services, QStringLiteral("empty"));
    shootEmptyOpenSession(gallery, services);
    // Each sample host is saved and waited for before the next.
    for (const HostProfile& host : gallery::sampleHosts())
        wait(services.store.upsertHost(host, std::nullopt, std::nullopt, false, false));
    // The fixture keys go into the in-memory secret store that the keys screens read later.
    gallery::addFixtureKeys(services.secrets);
    shootFrame(gallery, services, QStringLiteral("sample-hosts"));
    shootSessions(gallery, services);
    // Runs after the hosts are added and restores secure storage itself before returning.
    shootWithoutSecureStore(gallery, services);
    shootAppearance(gallery, services);
    shootSessionPanels(gallery, services);
    shootTerminalTools(gallery, services);
    shootInformationPages(gallery, services);
    shootSftp(gallery, services);
    shootKeys(gallery, services);
    // Ports and snippets get their own folders inside the services' scratch folder, and their
    // shots go through gallery like the rest.
    gallery::shootPortsScreens([&gallery](QWidget* w, const QString& name) { gallery.shoot(w, name); },
                               services.store, services.scratch.filePath(QStringLiteral("ports")));
    gallery::shootSnippetScreens([&gallery](QWidget* w, const QString& name) { gallery.shoot(w, name); },
                                 services.store, services.settings,
                                 services.scratch.filePath(QStringLiteral("snippets-page")));

    // Returns 1 if any screenshot failed to save and 0 otherwise.
    return gallery.failed() ? 1 : 0;
}
