// The Snippets page (empty and with snippets), the editor, the "run in sessions" chooser
// and the quick picker over a session.
#include "gallery_fixtures.h"
#include "services/host_store.h"
#include "snippets/snippet_store.h"
#include "terminal/terminal_view.h"
#include "widgets/session/host_session_panel.h"
#include "widgets/snippets/run_in_sessions_dialog.h"
#include "widgets/snippets/snippet_editor.h"
#include "widgets/snippets/snippet_picker.h"
#include "widgets/snippets/snippets_page.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

namespace corvane::gallery {

namespace {

// Four sample snippets, each with its first member left default. Two of them have an empty last
// member, so both forms show.
QList<Snippet> sampleSnippets() {
    return {
        {{},
         QStringLiteral("Deploy web app"),
         QStringLiteral("cd /srv/app && git pull --ff-only\nsudo systemctl restart app"),
         QStringLiteral("Pull the release branch and restart")},
        {{}, QStringLiteral("Disk usage"), QStringLiteral("df -h -x tmpfs -x devtmpfs"), {}},
        {{},
         QStringLiteral("Follow the app log"),
         QStringLiteral("journalctl -fu app --since '10 min ago'"),
         QStringLiteral("Last ten minutes, then live")},
        {{}, QStringLiteral("Top memory users"), QStringLiteral("ps aux --sort=-%mem | head -n 15"), {}},
    };
}

// The third target differs from the first two in its last flag.
QList<SnippetSessionTarget> sampleSessions() {
    return {{QStringLiteral("gallery-1"), QStringLiteral("web-01 (1)"), true},
            {QStringLiteral("gallery-2"), QStringLiteral("web-01 (2)"), true},
            {QStringLiteral("gallery-3"), QStringLiteral("db-backup"), false}};
}

} // namespace

// Shoots, in order: the empty page, the filled page, the editor, the run dialog and the picker
// over a session. Each shot depends on the state left by the shots before it.
void shootSnippetScreens(const Shoot& shoot, HostStore& hosts, TerminalSettings& settings,
                         const QString& folder) {
    SnippetStore store(folder + QStringLiteral("/snippets.json"));
    SnippetSessions sessions;
    sessions.openSessions = [] { return sampleSessions(); };
    sessions.activeSession = [] { return std::optional<QString>(QStringLiteral("gallery-1")); };
    // send returns false for every call and sends nothing.
    sessions.send = [](const QString&, const QString&, SnippetSendMode) { return false; };
    SnippetsPage page(store, sessions);
    page.resize(1000, 640);
    page.show();
    // Taken before any snippet is saved here.
    shoot(&page, QStringLiteral("snippets-page-empty"));

    // Each save is waited on, so the list is filled before row 0 is selected.
    for (const Snippet& snippet : sampleSnippets())
        wait(store.save(snippet));
    page.list()->setCurrentRow(0);
    shoot(&page, QStringLiteral("snippets-page"));

    {
        // The editor and the dialog each live in their own scope, so each one is gone before the
        // next shot.
        SnippetEditor editor(store.snippets().first(), &page);
        editor.show();
        shoot(&editor, QStringLiteral("snippets-editor"));
    }
    {
        RunInSessionsDialog dialog(store.snippets().first().name, sampleSessions(), &page);
        // These check the first two sample sessions.
        dialog.boxes()[0]->setChecked(true);
        dialog.boxes()[1]->setChecked(true);
        dialog.show();
        shoot(&dialog, QStringLiteral("snippets-run-in-sessions"));
    }

    QWidget window;
    window.resize(1000, 640);
    auto* layout = new QVBoxLayout(&window);
    // With zero margins the panel fills the whole window.
    layout->setContentsMargins(0, 0, 0, 0);
    auto* panel = new HostSessionPanel(QStringLiteral("gallery-snippets"), hosts.hosts().first(), hosts,
                                       settings, {}, &window);
    layout->addWidget(panel);
    window.show();
    panel->previewAsConnected();
    // The prompt text goes into the terminal after the connected preview has been set.
    panel->terminalView()->write("deploy@web-01:~$ ");
    // The picker is a child of the panel, so it is deleted along with the window.
    auto* picker = new SnippetPicker(store.snippets(), panel);
    picker->filterField()->setText(QStringLiteral("d"));
    shoot(&window, QStringLiteral("snippets-picker"));
}

} // namespace corvane::gallery
