#include "snippets/snippet_store.h"

#include "platform/app_paths.h"
#include "platform/uuid.h"

#include <QDir>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

namespace corvane {

// What the I/O thread knows about the file between tasks.
struct SnippetStore::FileState {
    QString path;
    // The last load left entries out: the file is copied aside before it is first replaced.
    bool damagedCopyPending = false;
};

QString snippetsFilePath() {
    return QDir(corvaneDataDir()).filePath(QStringLiteral("snippets.json"));
}

SnippetStore::SnippetStore(QString filePath, QObject* parent)
    : QObject(parent), m_filePath(std::move(filePath)), m_file(std::make_shared<FileState>()) {
    m_file->path = m_filePath;
    m_io.setMaxThreadCount(1); // one writer: file operations run in the order they were queued
    m_io.setExpiryTimeout(-1);
}

SnippetStore::~SnippetStore() {
    m_io.waitForDone();
}

QFuture<void> SnippetStore::load() {
    const int generation = ++m_loadGeneration;
    auto file = m_file;
    return QtConcurrent::run(&m_io,
                             [file] {
                                 QFile in(file->path);
                                 if (!in.exists())
                                     return QList<Snippet>();
                                 if (!in.open(QIODevice::ReadOnly)) {
                                     file->damagedCopyPending = true;
                                     return QList<Snippet>();
                                 }
                                 SnippetsFileContent content = parseSnippetsFile(in.readAll());
                                 file->damagedCopyPending = content.damaged;
                                 return content.snippets;
                             })
        .then(this, [this, generation](const QList<Snippet>& snippets) {
            if (generation != m_loadGeneration)
                return; // a later load gives the newer list
            m_snippets = snippets;
            emit changed();
        });
}

std::optional<Snippet> SnippetStore::snippet(const QString& id) const {
    for (const Snippet& snippet : m_snippets)
        if (snippet.id == id)
            return snippet;
    return std::nullopt;
}

QFuture<QString> SnippetStore::save(Snippet snippet) {
    if (snippet.id.isEmpty())
        snippet.id = newUuidV4();
    const auto existing = std::find_if(m_snippets.begin(), m_snippets.end(),
                                       [&](const Snippet& s) { return s.id == snippet.id; });
    if (existing != m_snippets.end())
        *existing = snippet;
    else
        m_snippets.append(snippet);
    emit changed();
    return persist().then([id = snippet.id] { return id; });
}

QFuture<void> SnippetStore::remove(const QString& id) {
    m_snippets.removeIf([&](const Snippet& s) { return s.id == id; });
    emit changed();
    return persist();
}

QFuture<void> SnippetStore::persist() {
    // The list is captured now, on the UI thread; writes run in call order, so the last
    // write queued is the last to land.
    const QByteArray bytes = serializeSnippetsFile(m_snippets);
    auto file = m_file;
    return QtConcurrent::run(&m_io, [file, bytes, failing = m_failingStep] {
        if (file->damagedCopyPending) {
            keepDamagedCopy(file->path, QStringLiteral("snippets"));
            file->damagedCopyPending = false;
        }
        writePrivateFile(file->path, bytes, failing);
    });
}

} // namespace corvane
