#pragma once
// The saved port forwarding rules: the list in memory and <app-support>/corvane/forwards.json
// on disk (replaced atomically, 0600).
//
// Operations start on the UI thread and finish through futures. File access runs on one
// private I/O thread in call order, so the file always ends holding the latest list. A save
// that fails (StorageError) fails its future; the list in memory keeps the change. A file
// that could be read only in part is copied aside ("forwards.damaged-<timestamp>.json")
// before the next save replaces it.
#include "ports/forward_rule.h"
#include "services/private_file.h"

#include <QFuture>
#include <QList>
#include <QObject>
#include <QThreadPool>

#include <memory>
#include <optional>

namespace corvane {

class ForwardStore : public QObject {
    Q_OBJECT
public:
    explicit ForwardStore(QString filePath, QObject* parent = nullptr);
    ~ForwardStore() override;

    // <app-support>/corvane/forwards.json
    static QString defaultFilePath();

    // Replaces the list with what the file gives (possibly nothing) and announces it. Never
    // fails.
    QFuture<void> load();
    const QList<ForwardRule>& rules() const { return m_rules; }
    std::optional<ForwardRule> rule(const QString& id) const;

    // Adds the rule, or replaces the one with its id in place; then saves.
    QFuture<void> upsert(const ForwardRule& rule);
    QFuture<void> remove(const QString& id);

    const QString& filePath() const { return m_filePath; }
    // Makes every later save fail at `step` (tests); nullopt fails none.
    void failFileStepForTesting(std::optional<PrivateFileStep> step) { m_failingStep = step; }

signals:
    void rulesChanged();

private:
    QFuture<void> save();

    QString m_filePath;
    QList<ForwardRule> m_rules;
    QThreadPool m_io;
    std::shared_ptr<bool> m_damagedCopyPending = std::make_shared<bool>(false);
    std::optional<PrivateFileStep> m_failingStep;
};

} // namespace corvane
