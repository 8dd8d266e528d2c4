#pragma once
// File dialogs answered from a script: the real dialog needs a person at the screen, so
// tests queue the answers a user would give and read back what was asked.
#include "platform/ui/file_dialogs.h"

#include <QList>
#include <QPointer>
#include <QQueue>
#include <QWidget>

namespace corvane::test {

class ScriptedFileDialogs final : public FileDialogs {
public:
    // The next dialog answers with `path` (nullopt: the user cancels).
    void answerNext(std::optional<QString> path) { m_answers.enqueue(std::move(path)); }

    QFuture<std::optional<QString>> openFile(QWidget* parent, const QString& title) override {
        m_titles.append(title);
        m_parents.append(parent);
        // An unscripted dialog counts as cancelled.
        return QtFuture::makeReadyFuture(m_answers.isEmpty() ? std::optional<QString>()
                                                             : m_answers.dequeue());
    }

    // The next multi-file open dialog answers with `paths` (nullopt: cancel).
    void answerNextFiles(std::optional<QStringList> paths) { m_fileListAnswers.enqueue(std::move(paths)); }

    QFuture<std::optional<QStringList>> openFiles(QWidget* parent, const QString& startFolder) override {
        m_titles.append(QString());
        m_parents.append(parent);
        m_startFolders.append(startFolder);
        return QtFuture::makeReadyFuture(m_fileListAnswers.isEmpty() ? std::optional<QStringList>()
                                                                     : m_fileListAnswers.dequeue());
    }

    QFuture<std::optional<QString>> saveFile(QWidget* parent, const QString& title,
                                             const QString& proposedName,
                                             const QString& startFolder) override {
        m_titles.append(title);
        m_parents.append(parent);
        m_startFolders.append(startFolder);
        m_proposedNames.append(proposedName);
        return QtFuture::makeReadyFuture(m_answers.isEmpty() ? std::optional<QString>()
                                                             : m_answers.dequeue());
    }

    const QStringList& proposedNames() const { return m_proposedNames; }
    const QStringList& titles() const { return m_titles; }
    // The folders the multi-file open and the save dialogs were asked to start in.
    const QStringList& startFolders() const { return m_startFolders; }
    const QList<QPointer<QWidget>>& parents() const { return m_parents; }

private:
    QQueue<std::optional<QString>> m_answers;
    QQueue<std::optional<QStringList>> m_fileListAnswers;
    QStringList m_proposedNames;
    QStringList m_titles;
    QStringList m_startFolders;
    QList<QPointer<QWidget>> m_parents;
};

} // namespace corvane::test
