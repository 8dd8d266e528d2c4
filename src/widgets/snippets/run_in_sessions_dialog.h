#pragma once
// The "run in sessions" chooser: one check box per open session tab, by its label; a tab
// whose shell takes no input is listed but cannot be ticked. Insert and Run stay off until
// a tab is ticked.
#include "snippets/snippet_sessions.h"

#include <QDialog>
#include <QList>

class QCheckBox;
class QPushButton;

namespace corvane {

class RunInSessionsDialog : public QDialog {
    Q_OBJECT
public:
    RunInSessionsDialog(const QString& snippetName, const QList<SnippetSessionTarget>& sessions,
                        QWidget* parent = nullptr);

    // The ticked tabs, in tab order.
    QStringList chosenTabIds() const;
    // How the dialog was left: Insert or Run (meaningful once accepted).
    SnippetSendMode mode() const { return m_mode; }

    const QList<QCheckBox*>& boxes() const { return m_boxes; }
    QPushButton* runButton() const { return m_run; }
    QPushButton* insertButton() const { return m_insert; }

private:
    void update();

    QList<SnippetSessionTarget> m_sessions;
    QList<QCheckBox*> m_boxes;
    QPushButton* m_insert;
    QPushButton* m_run;
    SnippetSendMode m_mode = SnippetSendMode::run;
};

} // namespace corvane
