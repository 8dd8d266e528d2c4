/*
 * Keeps the forwarding rules in memory and persists them to the forwards file on a private
 * one-thread pool. load() reads and parses the file there, then replaces m_rules on the store's
 * thread. upsert() and remove() change m_rules, announce it at once, and queue a save of a
 * snapshot. When the last read found a damaged file, the next save first copies that file aside,
 * so the unreadable rules are not lost when it is overwritten.
 */
#include "ports/forward_store.h"

#include "platform/app_paths.h"
#include "services/storage_error.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

namespace corvane {

namespace {

ForwardsFileContent readForwardsFile(const QString& path) {
    QFile file(path);
    // A missing file is an empty, undamaged list.
    if (!file.exists())
        return {};
    // An unreadable file counts as damaged, so the next save copies it aside before overwriting
    // it.
    if (!file.open(QIODevice::ReadOnly))
        return {{}, true};
    return parseForwardsFile(file.readAll());
}

void copyDamagedFileAside(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists())
        return;
    // The name carries the current time down to milliseconds, so copies made at different moments
    // do not clash.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    const QString target = info.dir().filePath(QStringLiteral("forwards.damaged-%1.json").arg(stamp));
    // Throwing here fails the save before anything is written, so the damaged original stays in
    // place.
    if (!QFile::copy(path, target))
        throw StorageError(
            QStringLiteral("Could not keep a copy of the damaged forwards file at %1").arg(target));
    QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

} // namespace

ForwardStore::ForwardStore(QString filePath, QObject* parent)
    : QObject(parent), m_filePath(std::move(filePath)) {
    // A single thread also runs load() and saves in call order, so a save never races a read.
    m_io.setMaxThreadCount(1); // saves land in call order
}

ForwardStore::~ForwardStore() {
    // Queued reads and writes finish before the store, and with it the pool, goes away.
    m_io.waitForDone();
}

QString ForwardStore::defaultFilePath() {
    return QDir(corvaneDataDir()).filePath(QStringLiteral("forwards.json"));
}

QFuture<void> ForwardStore::load() {
    const QString path = m_filePath;
    // The pending-copy flag is set by this read on the pool thread and checked by the next save()
    // there.
    auto damaged = m_damagedCopyPending;
    return QtConcurrent::run(&m_io,
                             [path, damaged] {
                                 ForwardsFileContent content = readForwardsFile(path);
                                 *damaged = content.damaged;
                                 return content.rules;
                             })
        .then(this, [this](const QList<ForwardRule>& rules) {
            m_rules = rules;
            emit rulesChanged();
        });
}

std::optional<ForwardRule> ForwardStore::rule(const QString& id) const {
    for (const ForwardRule& rule : m_rules) {
        if (rule.id == id)
            return rule;
    }
    return std::nullopt;
}

// Memory changes and rulesChanged fires at once; the returned future only reports whether the file
// write succeeded.
QFuture<void> ForwardStore::upsert(const ForwardRule& rule) {
    auto it =
        std::find_if(m_rules.begin(), m_rules.end(), [&](const ForwardRule& r) { return r.id == rule.id; });
    if (it != m_rules.end())
        *it = rule;
    else
        m_rules.append(rule);
    emit rulesChanged();
    return save();
}

QFuture<void> ForwardStore::remove(const QString& id) {
    const auto removed = m_rules.removeIf([&](const ForwardRule& r) { return r.id == id; });
    // No matching id means no signal and no write.
    if (removed == 0)
        return QtFuture::makeReadyFuture();
    emit rulesChanged();
    return save();
}

QFuture<void> ForwardStore::save() {
    const QString path = m_filePath;
    // Serialized on the caller's thread, so the save writes the rules as they are at this call.
    const QByteArray bytes = serializeForwardsFile(m_rules);
    auto damaged = m_damagedCopyPending;
    const auto failing = m_failingStep;
    return QtConcurrent::run(&m_io, [path, bytes, damaged, failing] {
        if (*damaged) {
            copyDamagedFileAside(path);
            *damaged = false;
        }
        writePrivateFile(path, bytes, failing);
    });
}

} // namespace corvane
