#pragma once
// The saved snippets: the ordered list in memory and the snippets file on disk
// (<app data>/corvane/snippets.json, replaced atomically on every change, 0600 in a 0700
// folder). Reading is tolerant: entries that cannot be read are left out, and a file read
// only in part is copied aside ("snippets.damaged-<time>.json") before it is first
// replaced.
//
// Changes apply to the list at once and are announced by changed(); the file is written on
// one private I/O thread in call order, so it always ends holding the latest list. A disk
// failure (StorageError) fails the returned future.
#include "services/private_file.h"
#include "snippets/snippet.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QThreadPool>

#include <memory>
#include <optional>

namespace corvane {

// <app data>/corvane/snippets.json
QString snippetsFilePath();

class SnippetStore : public QObject {
    Q_OBJECT
public:
    explicit SnippetStore(QString filePath, QObject* parent = nullptr);
    ~SnippetStore() override;

    // Replaces the list with what the file gives (possibly nothing); never fails. Of loads
    // that overlap, the last one started decides.
    QFuture<void> load();

    QList<Snippet> snippets() const { return m_snippets; }
    std::optional<Snippet> snippet(const QString& id) const;

    // Adds a snippet at the end (a new id when it has none) or replaces the one with its
    // id in place; returns the stored snippet's id through the future.
    QFuture<QString> save(Snippet snippet);
    QFuture<void> remove(const QString& id);

    const QString& filePath() const { return m_filePath; }

    // Tests name a step to make every later write fail there; nullopt fails none.
    void failFileStepForTesting(std::optional<PrivateFileStep> step) { m_failingStep = step; }

signals:
    void changed();

private:
    QFuture<void> persist();

    struct FileState;

    QString m_filePath;
    QList<Snippet> m_snippets;
    std::shared_ptr<FileState> m_file; // touched only by tasks on m_io
    std::optional<PrivateFileStep> m_failingStep;
    int m_loadGeneration = 0;
    QThreadPool m_io;
};

} // namespace corvane
