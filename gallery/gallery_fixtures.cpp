/*
 * Backs the gallery with an in-memory secret store and a fixed list of sample hosts.
 * MemorySecureStore keeps values in a hash and answers each call with an already finished future,
 * so a caller waiting on one never has to spin an event loop. sampleHosts turns a table of five
 * samples into host profiles.
 */
#include "gallery_fixtures.h"

namespace corvane::gallery {

QFuture<std::optional<QString>> MemorySecureStore::read(const QString& key) {
    const auto it = m_values.constFind(key);
    // An absent key yields an empty optional, which a caller can tell apart from a key stored with
    // an empty string.
    return QtFuture::makeReadyFuture(it == m_values.constEnd() ? std::optional<QString>()
                                                               : std::optional(*it));
}

QFuture<void> MemorySecureStore::write(const QString& key, const QString& value) {
    // Writing a key again replaces its earlier value.
    m_values.insert(key, value);
    return QtFuture::makeReadyFuture();
}

QFuture<void> MemorySecureStore::remove(const QString& key) {
    // Removing a key that is not stored changes nothing and still returns a finished future.
    m_values.remove(key);
    return QtFuture::makeReadyFuture();
}

QList<HostProfile> sampleHosts() {
    struct Sample {
        const char* name;
        const char* host;
        const char* user;
        int port;
        AuthKind auth;
    };
    const Sample samples[] = {
        {"Production web", "web-01.example.org", "deploy", 22, AuthKind::privateKey},
        {"Database primary", "10.0.0.12", "postgres", 2222, AuthKind::password},
        {"Build runner", "ci.internal.example.org", "builder", 22, AuthKind::privateKey},
        {"Home NAS", "192.168.1.20", "admin", 22, AuthKind::password},
        {"Raspberry Pi — garden sensors", "garden.local", "pi", 22, AuthKind::password},
    };
    QList<HostProfile> hosts;
    for (const Sample& s : samples) {
        HostProfileFields f;
        f.name = QString::fromUtf8(s.name);
        f.host = QString::fromUtf8(s.host);
        f.username = QString::fromUtf8(s.user);
        f.port = s.port;
        f.authKind = s.auth;
        // Password samples are not given a key path.
        if (s.auth == AuthKind::privateKey)
            f.privateKeyPath = QStringLiteral("/home/me/.ssh/id_ed25519");
        hosts.append(HostProfile::create(f));
    }
    return hosts;
}

} // namespace corvane::gallery
