// Writes one PNG per screen and state into the folder given as the only argument.
#include "corvane_app.h"
#include "gallery_fixtures.h"
#include "platform/preferences.h"
#include "screens/home_screen.h"
#include "screens/hosts_column.h"
#include "services/host_store.h"
#include "services/terminal_settings.h"
#include "theme/app_theme.h"
#include "widgets/bottom_sheet.h"
#include "widgets/host_editor_sheet.h"
#include "widgets/terminal_appearance_sheet.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>

using namespace corvane;

namespace {

template <typename T>
void wait(const QFuture<T>& future) {
    QFutureWatcher<T> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcher<T>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    if (!future.isFinished())
        loop.exec();
}

void settle(int ms = 60) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

class Gallery {
public:
    explicit Gallery(QString outDir) : m_out(std::move(outDir)) {}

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

struct Services {
    gallery::MemorySecureStore secrets;
    Preferences preferences;
    TerminalSettings settings;
    QTemporaryDir scratch;
    HostStore store{secrets, scratch.filePath(QStringLiteral("corvane/hosts.json"))};
};

void closeTopLayer(QWidget* window) {
    if (ModalLayer* layer = ModalLayer::topmostOver(window))
        layer->finish(ModalLayer::kDismissed);
    settle();
}

const char* const kRailNames[] = {"hosts", "keys", "ports", "snippets", "learn", "settings", "about"};

void shootFrame(Gallery& gallery, Services& services, const QString& variant) {
    CorvaneApp window(services.store, services.settings, services.preferences);
    window.show();
    for (int i = 0; i < 7; ++i) {
        window.homeScreen()->selectRail(i);
        gallery.shoot(&window, QStringLiteral("frame-%1-%2").arg(kRailNames[i], variant));
    }
    window.homeScreen()->selectRail(0);
    window.homeScreen()->setHostsSidebarVisible(false);
    gallery.shoot(&window, QStringLiteral("frame-hosts-%1-column-hidden").arg(variant));
    window.homeScreen()->setHostsSidebarVisible(true);
}

// Sessions in every state, tabs in the top bar, the host strip, menus and sheets.
void shootSessions(Gallery& gallery, Services& services) {
    CorvaneApp window(services.store, services.settings, services.preferences);
    window.show();
    HomeScreen* home = window.homeScreen();
    const QList<HostProfile> hosts = services.store.hosts();
    const HostSessionState states[] = {HostSessionState::connected, HostSessionState::connecting,
                                       HostSessionState::failed, HostSessionState::disconnected};
    for (int i = 0; i < 4; ++i) {
        home->appendSession(hosts[i].id());
        home->onSessionStateChanged(*home->state().activeTabId, states[i]);
    }
    home->appendSession(hosts[0].id()); // a second tab of the first host
    home->appendSession(hosts[4].id()); // a tab that has not reported yet: no badge, but "Disconnect"
    home->selectTab(home->state().openTabs.first().tabId);
    gallery.shoot(&window, QStringLiteral("hosts-cards-every-badge"));

    home->hostsColumn()->searchField()->setText(QStringLiteral("zzz"));
    gallery.shoot(&window, QStringLiteral("hosts-column-no-match"));
    home->hostsColumn()->searchField()->clear();

    home->setHostsSidebarVisible(false);
    gallery.shoot(&window, QStringLiteral("top-bar-tabs-host-strip"));
    home->setHostsSidebarVisible(true);

    home->hostMenu(hosts[0]);
    gallery.shoot(&window, QStringLiteral("host-menu-with-tabs"));
    closeTopLayer(&window);
    home->disconnectAllForHost(hosts[4].id());
    home->hostMenu(hosts[4]);
    gallery.shoot(&window, QStringLiteral("host-menu-no-tabs"));
    closeTopLayer(&window);

    home->showOpenSessionSheet();
    gallery.shoot(&window, QStringLiteral("open-session-sheet"));
    closeTopLayer(&window);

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

void shootEmptyOpenSession(Gallery& gallery, Services& services) {
    CorvaneApp window(services.store, services.settings, services.preferences);
    window.show();
    window.homeScreen()->showOpenSessionSheet();
    gallery.shoot(&window, QStringLiteral("open-session-sheet-no-hosts"));
    closeTopLayer(&window);
}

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
        while (ModalLayer::topmostOver(&window))
            closeTopLayer(&window);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: corvane_gallery OUTPUT_DIR\n");
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("CorvaneGallery"));
    applyDarkTheme(app);
    ModalLayer::setAnimationsEnabled(false);
    QDir().mkpath(QString::fromLocal8Bit(argv[1]));
    Gallery gallery(QString::fromLocal8Bit(argv[1]));

    Services services;
    wait(services.settings.load());
    wait(services.store.load());

    shootFrame(gallery, services, QStringLiteral("empty"));
    shootEmptyOpenSession(gallery, services);
    for (const HostProfile& host : gallery::sampleHosts())
        wait(services.store.upsertHost(host, std::nullopt, std::nullopt, false, false));
    shootFrame(gallery, services, QStringLiteral("sample-hosts"));
    shootSessions(gallery, services);
    shootAppearance(gallery, services);

    return gallery.failed() ? 1 : 0;
}
