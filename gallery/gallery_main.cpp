// Writes one PNG per screen and state into the folder given as the only argument.
#include "corvane_app.h"
#include "gallery_fixtures.h"
#include "platform/preferences.h"
#include "screens/home_screen.h"
#include "services/host_store.h"
#include "theme/app_theme.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFutureWatcher>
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

void settle(int ms = 50) {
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

const char* const kRailNames[] = {"hosts", "keys", "ports", "snippets", "learn", "settings", "about"};

void shootFrame(Gallery& gallery, HostStore& store, Preferences& preferences, const QString& variant) {
    CorvaneApp window(store, preferences);
    window.resize(1280, 800);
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

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: corvane_gallery OUTPUT_DIR\n");
        return 2;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("CorvaneGallery"));
    applyDarkTheme(app);
    QDir().mkpath(QString::fromLocal8Bit(argv[1]));
    Gallery gallery(QString::fromLocal8Bit(argv[1]));

    QTemporaryDir scratch;
    gallery::MemorySecureStore secrets;
    Preferences preferences;
    HostStore store(secrets, scratch.filePath(QStringLiteral("corvane/hosts.json")));
    wait(store.load());

    shootFrame(gallery, store, preferences, QStringLiteral("empty"));
    for (const HostProfile& host : gallery::sampleHosts())
        wait(store.upsertHost(host, std::nullopt, std::nullopt, false, false));
    shootFrame(gallery, store, preferences, QStringLiteral("sample-hosts"));

    return gallery.failed() ? 1 : 0;
}
