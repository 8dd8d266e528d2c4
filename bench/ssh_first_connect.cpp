// One session panel's connection in a fresh process, as the first connect after the program
// starts: run by bench_ssh, which times the process from its start.
//   bench_ssh_first_connect HOST PORT USER KEY KNOWN_HOSTS
// Prints "<ms>": from the panel's creation (the user's click on a host card, once the window
// is up) to the shell's first output on the screen. With CORVANE_BENCH_PHASES=1 it also
// prints when each step ended since main() began, to stderr.
#include "bench_support.h"
#include "platform/keychain_secure_store.h"
#include "services/host_store.h"
#include "services/terminal_settings.h"
#include "terminal/terminal.h"
#include "widgets/session/host_session_panel.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <cstdio>

using namespace corvane;

int main(int argc, char** argv) {
    QElapsedTimer sinceStart;
    sinceStart.start();
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 6) {
        std::fprintf(stderr, "usage: bench_ssh_first_connect HOST PORT USER KEY KNOWN_HOSTS\n");
        return 2;
    }
    const bool phases = qEnvironmentVariable("CORVANE_BENCH_PHASES") == QLatin1String("1");
    auto phase = [&](const char* name) {
        if (phases)
            std::fprintf(stderr, "%8.1f ms  %s\n", double(sinceStart.nsecsElapsed()) / 1e6, name);
    };
    phase("application");

    QTemporaryDir dir;
    KeychainSecureStore secrets;
    HostStore store(secrets, dir.filePath(QStringLiteral("hosts.json")));
    TerminalSettings settings;
    bool loaded = false;
    store.load().then([&] { settings.load().then([&] { loaded = true; }); });
    bench::spinUntil([&] { return loaded; }, 60000);
    phase("stores loaded");

    HostProfileFields fields;
    fields.name = QStringLiteral("bench");
    fields.host = args[1];
    fields.port = args[2].toInt();
    fields.username = args[3];
    fields.authKind = AuthKind::privateKey;
    fields.privateKeyPath = args[4];
    fields.preferUtf8Locale = false;
    const HostProfile profile = HostProfile::create(fields);

    bool connected = false;
    bool failed = false;
    QElapsedTimer sinceClick;
    sinceClick.start();
    HostSessionPanel panel(QStringLiteral("tab"), profile, store, settings, [&](HostSessionState state) {
        connected |= state == HostSessionState::connected;
        failed |= state == HostSessionState::failed;
    });
    panel.setKnownHostsFiles(args[5], args[5]);
    panel.resize(900, 600);
    panel.show();
    phase("panel shown");

    auto screenHasText = [&] {
        const auto& screen = panel.terminal().screen();
        for (int row = 1; row < screen.rows(); ++row) // row 0 holds "Connecting to ..."
            if (!QString::fromStdString(screen.screenText(row)).trimmed().isEmpty())
                return true;
        return false;
    };
    bench::spinUntil(
        [&] {
            return connected || failed ||
                   QString::fromStdString(panel.terminal().screen().screenText(0))
                       .contains(QLatin1String("@"));
        },
        60000);
    phase("secrets and key read (\"Connecting to\" shown)");
    bench::spinUntil([&] { return connected || failed; }, 60000);
    phase(connected ? "shell open" : "failed");
    if (!connected || !bench::spinUntil(screenHasText, 60000)) {
        std::fprintf(stderr, "first connect failed\n");
        return 1;
    }
    phase("first output on the screen");
    std::printf("%.1f\n", double(sinceClick.nsecsElapsed()) / 1e6);
    return 0;
}
