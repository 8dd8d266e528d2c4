// Start-up: read the command line, hand a link to a Corvane that already runs, or else
// prepare Qt, load the saved hosts, then the terminal colours, then show the window.
// Nothing is drawn before both loads have finished.
#include "corvane_app.h"
#include "launch/launch_request.h"
#include "launch/single_instance.h"
#include "platform/app_paths.h"
#include "platform/keychain_secure_store.h"
#include "platform/open_file_limit.h"
#include "platform/preferences.h"
#include "screens/home_screen.h"
#include "services/host_store.h"
#include "services/terminal_settings.h"
#include "theme/app_theme.h"

#include <QApplication>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QIcon>
#include <QLocale>

#include <cstdio>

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

// Exit status for arguments that cannot be used.
constexpr int kUsageError = 2;

void print(std::FILE* stream, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

} // namespace

int main(int argc, char** argv) {
    // Forwarded connections, transfers and sessions each hold a descriptor.
    corvane::raiseOpenFileLimit();

    // The command line is read before any window system is needed, so --help and
    // --version work without a desktop.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const corvane::LaunchParse parsed = corvane::parseLaunchArguments(arguments);
    if (!parsed.request) {
        print(stderr, QStringLiteral("corvane: ") + parsed.error + QLatin1Char('\n'));
        return kUsageError;
    }
    const corvane::LaunchRequest& request = *parsed.request;
    if (request.kind == corvane::LaunchRequest::Kind::help) {
        print(stdout, corvane::launchHelpText());
        return 0;
    }
    if (request.kind == corvane::LaunchRequest::Kind::version) {
        print(stdout, corvane::launchVersionText() + QLatin1Char('\n'));
        return 0;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Corvane"));
    QApplication::setApplicationDisplayName(QStringLiteral("Corvane"));
    QApplication::setApplicationVersion(corvane::launchVersionText().section(QLatin1Char(' '), 1));
    QApplication::setDesktopFileName(QStringLiteral("corvane"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("corvane")));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

    // A Corvane that already runs takes the request and shows it in its window; else this
    // start becomes the one that does.
    corvane::SingleInstance instance(corvane::SingleInstance::defaultSocketPath());
    switch (instance.claim(request)) {
    case corvane::SingleInstance::Claim::handedOver:
        return 0;
    case corvane::SingleInstance::Claim::noAnswer:
        print(stderr, QStringLiteral("corvane: a running Corvane does not answer\n"));
        return 1;
    case corvane::SingleInstance::Claim::alone:
        print(stderr, QStringLiteral("corvane: links from later starts will not reach this window: ") +
                          instance.errorString() + QLatin1Char('\n'));
        break;
    case corvane::SingleInstance::Claim::instance:
        break;
    }
    // Requests that arrive while the hosts load wait for the window.
    QList<corvane::LaunchRequest> early;
    const QMetaObject::Connection earlyConnection =
        QObject::connect(&instance, &corvane::SingleInstance::requested,
                         [&early](const corvane::LaunchRequest& handed) { early.append(handed); });

    corvane::applyDarkTheme(app);

    corvane::KeychainSecureStore secureStore;
    corvane::HostStore hosts(secureStore, corvane::hostsFilePath());
    waitBeforeFirstFrame(hosts.load());

    corvane::TerminalSettings terminalSettings;
    waitBeforeFirstFrame(terminalSettings.load());

    corvane::Preferences preferences;
    corvane::CorvaneApp window(hosts, terminalSettings, preferences);
    const auto take = [&window](const corvane::LaunchRequest& handed) {
        if (handed.kind == corvane::LaunchRequest::Kind::open)
            window.homeScreen()->openLink(handed.link);
        if (window.isMinimized())
            window.showNormal();
        window.raise();
        window.activateWindow();
    };
    QObject::disconnect(earlyConnection);
    QObject::connect(&instance, &corvane::SingleInstance::requested, &window, take);
    window.show();
    if (request.kind == corvane::LaunchRequest::Kind::open)
        window.homeScreen()->openLink(request.link);
    for (const corvane::LaunchRequest& handed : std::as_const(early))
        take(handed);
    return QApplication::exec();
}
