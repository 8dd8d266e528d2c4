#pragma once
// The main window's content: the navigation rail, a 1-px line, and the right-hand column
// with the top bar (and host strip) above the page area. Every page stays alive while
// another is shown, except About, which exists only while its destination is selected.
// The decisions live in HomeScreenState; this class draws it and forwards events.
#include "launch/launch_request.h"
#include "screens/home_screen_state.h"
#include "snippets/snippet_sessions.h"
#include "widgets/session/host_session_panel.h"

#include <QFuture>
#include <QHash>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <memory>

class QStackedWidget;
class QToolButton;

namespace corvane {

class FileDialogs;
class HostEditorSheet;
class HostSessionPanel;
class HostStore;
class KeyStore;
class KeysPage;
class KnownHostsList;
class ForwardStore;
class ForwardService;
class HostStrip;
class HostsColumn;
class NavigationRail;
class Preferences;
class SnippetPicker;
class SnippetStore;
class SnippetsPage;
class SshConfig;
class TerminalSettings;
class TopSessionBar;

class HomeScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kSidebarPrefKey = "corvane_hosts_sidebar_visible";

    HomeScreen(HostStore& hosts, TerminalSettings& settings, Preferences& preferences, FileDialogs& dialogs,
               QWidget* parent = nullptr);
    ~HomeScreen() override;

    const HomeScreenState& state() const { return m_state; }

    // Rail destination 0..6 (values outside are held within the range).
    void selectRail(int index);
    // Sets the flag, redraws at once, then stores it under "corvane_hosts_sidebar_visible".
    void setHostsSidebarVisible(bool visible);
    // Reads the stored flag (shown when nothing is stored) and redraws.
    void loadHostsSidebarPref();

    // Session tabs; each redraws when done and leaves the rail page alone.
    void openOrFocusHost(const HostProfile& host);
    void appendSession(const QString& hostId);
    void selectTab(const QString& tabId);
    void disconnectSession(const QString& tabId);
    void disconnectAllForHost(const QString& hostId);
    // A panel's report for its tab; dropped when the tab is gone.
    void onSessionStateChanged(const QString& tabId, HostSessionState state);

    // Opens the host a link names on the Hosts page: the saved host that matches it (its
    // first tab when one is open), otherwise a temporary host, kept only while a tab of it
    // is open and never written to the hosts file unless saved in its editor. An sftp://
    // link shows the tab's SFTP page, at the link's folder when it names one.
    void openLink(const HostLink& link);
    // The hosts opened from links and not saved, in the order they were opened.
    const QList<HostProfile>& temporaryHosts() const { return m_temporaryHosts; }

    // The sheets this screen opens. Each completes when its sheet (and the action it
    // chose) is done.
    // The new-host editor; once it stored the host ("Connect"), the host's session opens.
    HostEditorSheet* openAddHost();
    // One new host for each alias of ~/.ssh/config not saved yet; says how many.
    QFuture<void> importFromSshConfig();
    QFuture<void> hostMenu(const HostProfile& host);
    QFuture<void> showOpenSessionSheet();
    void showTerminalAppearance();

    // Brings every widget in line with the state and the store.
    void refresh();

    // Builds the About page each time its destination is selected.
    using PageFactory = std::function<QWidget*(QWidget* parent)>;
    void setAboutPageFactory(PageFactory factory);
    // Builds the Learn and Settings pages (once, at construction of the frame) when set
    // before the first refresh; placeholders otherwise.
    void setPage(int index, QWidget* page);

    // For tests and the screens gallery.
    QWidget* page(int index) const;
    QWidget* aboutPanel() const { return m_aboutPanel; }
    HostsColumn* hostsColumn() const { return m_hostsColumn; }
    NavigationRail* rail() const { return m_rail; }
    TopSessionBar* topBar() const { return m_topBar; }
    HostStrip* hostStrip() const { return m_hostStrip; }
    QToolButton* sidebarToggle() const;
    HostSessionPanel* panelFor(const QString& tabId) const { return m_panels.value(tabId); }
    SnippetStore& snippetStore() const { return *m_snippetStore; }
    SnippetsPage* snippetsPage() const { return m_snippetsPage; }
    // The quick picker over a tab's panel (what Ctrl+Shift+S in its terminal opens); the
    // chosen snippet goes to that tab. Null when the tab has no panel.
    SnippetPicker* openSnippetPicker(const QString& tabId);
    // What the main stage shows: the placeholder, the active panel, or an empty area.
    QWidget* mainStageCurrent() const;
    QWidget* mainStagePlaceholder() const { return m_stagePlaceholder; }

signals:
    void stateChanged();

private:
    QWidget* buildHostsPage();
    QWidget* buildMainStage();
    void syncAboutPage();
    void pruneStaleOpenedIds(const QList<HostProfile>& hosts);
    void syncSessionStack(const QList<HostProfile>& hosts);
    void syncTopBar(const QList<HostProfile>& hosts);
    // The saved hosts followed by the temporary ones.
    QList<HostProfile> allHosts() const;
    bool isTemporary(const QString& hostId) const;
    // The open tabs as the snippets see them.
    SnippetSessions snippetSessions();
    // Saves a new host for each alias of `config` not saved yet and says how many.
    QFuture<void> importHosts(const SshConfig& config, const QString& home);

    HostStore& m_hosts;
    TerminalSettings& m_settings;
    Preferences& m_preferences;
    FileDialogs& m_dialogs;
    std::unique_ptr<KeyStore> m_keyStore;
    std::unique_ptr<KnownHostsList> m_knownHostsList;
    std::unique_ptr<ForwardStore> m_forwardRules;
    std::unique_ptr<ForwardService> m_forwards;
    std::unique_ptr<SnippetStore> m_snippetStore;
    HomeScreenState m_state;
    QList<HostProfile> m_temporaryHosts;
    bool m_prunePending = false;
    QFuture<void> m_sshConfigImport = QtFuture::makeReadyFuture();
    bool m_destroying = false;

    NavigationRail* m_rail = nullptr;
    TopSessionBar* m_topBar = nullptr;
    HostStrip* m_hostStrip = nullptr;
    QStackedWidget* m_pages = nullptr;
    HostsColumn* m_hostsColumn = nullptr;
    QWidget* m_hostsColumnLine = nullptr;
    QStackedWidget* m_stage = nullptr;
    QWidget* m_stagePlaceholder = nullptr;
    QStackedWidget* m_sessionStack = nullptr;
    QWidget* m_emptySession = nullptr;
    QHash<QString, QPointer<HostSessionPanel>> m_panels;
    SnippetsPage* m_snippetsPage = nullptr;
    QWidget* m_aboutSlot = nullptr;
    QPointer<QWidget> m_aboutPanel;
    PageFactory m_aboutFactory;
};

} // namespace corvane
