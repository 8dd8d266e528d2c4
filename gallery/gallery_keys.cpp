// The Keys page's screens over fixture keys made at render time in the gallery's own
// scratch folders (never the keys or known hosts of whoever renders): the page with keys and
// known hosts, the generate dialog, the host picker of "Install on host…" and its result, and
// the review of a changed host key (replaceable, and an entry of ~/.ssh/known_hosts).
#include "gallery_fixtures.h"
#include "keys/key_store.h"
#include "keys/known_hosts_list.h"
#include "platform/app_paths.h"
#include "services/host_store.h"
#include "ssh/known_hosts.h"
#include "widgets/keys/generate_key_dialog.h"
#include "widgets/keys/host_key_review_dialog.h"
#include "widgets/keys/keys_page.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFutureWatcher>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <tuple>

namespace corvane::gallery {

namespace {

template <typename T> T waitFor(const QFuture<T>& future) {
    QFutureWatcher<T> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcher<T>::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(future);
    if (!future.isFinished())
        loop.exec();
    if constexpr (!std::is_void_v<T>)
        return future.result();
}

QString userSshFolder() {
    return QDir::homePath() + QStringLiteral("/.ssh");
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

QByteArray blobOf(const KeyEntry& key) {
    return QByteArray::fromBase64(key.publicKeyLine.section(QLatin1Char(' '), 1, 1).toLatin1());
}

} // namespace

void useScratchHome(const QString& folder) {
    QDir().mkpath(folder + QStringLiteral("/home"));
    QDir().mkpath(folder + QStringLiteral("/data"));
    qputenv("HOME", QFile::encodeName(folder + QStringLiteral("/home")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(folder + QStringLiteral("/data")));
}

void addFixtureKeys(SecureStore& secrets) {
    KeyStore keys(secrets, corvaneKeysDir(), userSshFolder());
    waitFor(keys.load());
    waitFor(keys.generate(KeyAlgorithm::ed25519, QStringLiteral("Work laptop"), QStringLiteral("me@laptop"),
                          std::nullopt));
    const KeyEntry deploy =
        waitFor(keys.generate(KeyAlgorithm::ecdsa384, QStringLiteral("Deploy"), QStringLiteral("deploy@ci"),
                              QStringLiteral("gallery passphrase")));
    // A pair of the user's own in ~/.ssh, listed read-only.
    QTemporaryDir other;
    KeyStore scratch(secrets, other.filePath(QStringLiteral("keys")), other.filePath(QStringLiteral("none")));
    waitFor(scratch.load());
    const KeyEntry own = waitFor(scratch.generate(KeyAlgorithm::ed25519, QStringLiteral("id_ed25519"),
                                                  QStringLiteral("me@desktop"), std::nullopt));
    QDir().mkpath(userSshFolder());
    QFile::copy(own.privateKeyPath, userSshFolder() + QStringLiteral("/id_ed25519"));
    QFile::setPermissions(userSshFolder() + QStringLiteral("/id_ed25519"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    writeFile(userSshFolder() + QStringLiteral("/id_ed25519.pub"), own.publicKeyLine.toUtf8() + '\n');

    const QByteArray hostKey =
        "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl";
    writeFile(corvaneKnownHostsPath(), "web-01.example.org " + hostKey +
                                           "\n[10.0.0.12]:2222 ecdsa-sha2-nistp384 " +
                                           blobOf(deploy).toBase64() + "\n");
    writeFile(userKnownHostsPath(),
              "|1|c2FsdHNhbHRzYWx0c2FsdA==|aGFzaGhhc2hoYXNoaGFzaGhhc2g= " + hostKey +
                  "\nci.internal.example.org ssh-ed25519 "
                  "AAAAC3NzaC1lZDI1NTE5AAAAIHw2GCM5NKDDWxGn4Ys3RXNWuG4I4VrjFo1KwvxD7Ojl\n");
}

void shootKeysScreens(const Shoot& shoot, SecureStore& secrets, HostStore& hosts) {
    KeyStore keys(secrets, corvaneKeysDir(), userSshFolder());
    waitFor(keys.load());
    KnownHostsList knownHosts(corvaneKnownHostsPath(), userKnownHostsPath());
    ScriptedFileDialogs dialogs;
    KeysPage page(keys, knownHosts, hosts, dialogs);
    page.resize(1000, 720);
    page.show();
    shoot(&page, QStringLiteral("keys-page"));

    {
        GenerateKeyDialog dialog(&page);
        dialog.labelField()->setText(QStringLiteral("Home server"));
        dialog.commentField()->setText(QStringLiteral("me@desktop"));
        dialog.show();
        shoot(&dialog, QStringLiteral("keys-generate-dialog"));
    }

    // "Install on host…": the host picker, then what the page says once done.
    for (QPushButton* button : page.findChildren<QPushButton*>()) {
        if (button->accessibleName() == QStringLiteral("Install on host…")) {
            button->click();
            break;
        }
    }
    if (auto* ask = page.findChild<QInputDialog*>(QStringLiteral("InstallOnHost"))) {
        shoot(ask, QStringLiteral("keys-install-pick-host"));
        ask->reject();
    }
    page.showStatus(QStringLiteral("Installed on Production web: added to ~/.ssh/authorized_keys."));
    shoot(&page, QStringLiteral("keys-install-result"));

    // The review of a changed key: one recorded in the program's own file can be replaced;
    // one of ~/.ssh/known_hosts is named for the user to edit.
    const KeyEntry offered = keys.keys().front();
    for (const auto& [host, port, name] :
         {std::tuple{QStringLiteral("web-01.example.org"), 22, "keys-review-host-key"},
          std::tuple{QStringLiteral("ci.internal.example.org"), 22, "keys-review-host-key-user-file"}}) {
        HostKeyReviewDialog review(knownHosts, describePublicKeyBlob(blobOf(offered), host, port), &page);
        review.show();
        shoot(&review, QString::fromLatin1(name));
    }
}

} // namespace corvane::gallery
