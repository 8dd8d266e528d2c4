// Start-up: prepare Qt, load the saved hosts, then the terminal colours, then show the
// window. Nothing is drawn before both loads have finished.
#include "corvane_app.h"
#include "platform/app_paths.h"
#include "platform/keychain_secure_store.h"
#include "platform/preferences.h"
#include "services/host_store.h"
#include "services/terminal_settings.h"
#include "theme/app_theme.h"

#include <QApplication>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QLocale>

namespace {

// Runs the event loop until the future finishes; the window does not exist yet.
template <typename T> void waitBeforeFirstFrame(const QFuture<T>& future) {
    QFutureWatcher<T> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcher<T>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    if (!future.isFinished())
        loop.exec();
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Corvane"));
    QApplication::setApplicationDisplayName(QStringLiteral("Corvane"));
    QApplication::setApplicationVersion(QStringLiteral("1.0.0"));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    corvane::applyDarkTheme(app);

    corvane::KeychainSecureStore secureStore;
    corvane::HostStore hosts(secureStore, corvane::hostsFilePath());
    waitBeforeFirstFrame(hosts.load());

    corvane::TerminalSettings terminalSettings;
    waitBeforeFirstFrame(terminalSettings.load());

    corvane::Preferences preferences;
    corvane::CorvaneApp window(hosts, terminalSettings, preferences);
    window.show();
    return QApplication::exec();
}
