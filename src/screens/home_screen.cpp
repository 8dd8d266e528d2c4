/*
 * Lays out the main window's content: a navigation rail, a top session bar, a host strip and a
 * stack of pages in rail order (Hosts, Keys, Ports, Snippets, Learn, Settings, About). Most user
 * actions change m_state and then call refresh(), which rebuilds the hosts column, top bar,
 * session panels, rail selection and About slot from that state and emits stateChanged. Session
 * panels are keyed by tab id in m_panels; syncSessionStack creates and releases them. Asynchronous
 * work (SSH config import, host menu, host removal) continues on the application object and checks
 * a QPointer before touching this screen.
 */
#include "screens/home_screen.h"

#include "keys/key_store.h"
#include "keys/known_hosts_list.h"
#include "platform/app_paths.h"
#include "platform/preferences.h"
#include "platform/ui/file_dialogs.h"
#include "platform/ui/link_opener.h"
#include "ports/forward_service.h"
#include "ports/forward_store.h"
#include "screens/host_sheets.h"
#include "screens/hosts_column.h"
#include "screens/top_session_bar.h"
#include "services/host_store.h"
#include "services/terminal_settings.h"
#include "session/ssh_config_hosts.h"
#include "snippets/snippet_store.h"
#include "ssh/known_hosts.h"
#include "terminal/terminal_view.h"
#include "theme/colors.h"
#include "theme/icons.h"
#include "widgets/appearance/terminal_appearance_sheet.h"
#include "widgets/common/navigation_rail.h"
#include "widgets/common/notice_bar.h"
#include "widgets/common/placeholder_page.h"
#include "widgets/hosts/host_editor_sheet.h"
#include "widgets/info/about_terminal_panel.h"
#include "widgets/info/learn_guide_panel.h"
#include "widgets/info/settings_panel.h"
#include "widgets/keys/keys_page.h"
#include "widgets/ports/ports_page.h"
#include "widgets/session/host_session_panel.h"
#include "widgets/snippets/snippet_picker.h"
#include "widgets/snippets/snippets_page.h"

#include <QCoreApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvane {

namespace {

// The order must match the order in which the constructor adds pages, because refresh uses the
// selected rail index directly as the page index. Each entry holds a label and two icon names.
const QList<RailDestination>& railDestinations() {
    static const QList<RailDestination> destinations = {
        {QStringLiteral("Hosts"), QStringLiteral("dns_outlined"), QStringLiteral("dns_rounded")},
        {QStringLiteral("Keys"), QStringLiteral("vpn_key_outlined"), QStringLiteral("vpn_key_rounded")},
        {QStringLiteral("Ports"), QStringLiteral("alt_route_rounded"), QStringLiteral("alt_route_rounded")},
        {QStringLiteral("Snippets"), QStringLiteral("code_rounded"), QStringLiteral("code_rounded")},
        {QStringLiteral("Learn"), QStringLiteral("menu_book_outlined"), QStringLiteral("menu_book_rounded")},
        {QStringLiteral("Settings"), QStringLiteral("settings_outlined"), QStringLiteral("settings_rounded")},
        {QStringLiteral("About"), QStringLiteral("info_outline_rounded"), QStringLiteral("info_rounded")},
    };
    return destinations;
}

QWidget* solidPage(QRgb background, QWidget* parent) {
    auto* page = new QWidget(parent);
    // Without auto-fill the palette's Window colour would not be painted behind the page.
    page->setAutoFillBackground(true);
    QPalette palette = page->palette();
    palette.setColor(QPalette::Window, QColor::fromRgba(background));
    page->setPalette(palette);
    return page;
}

} // namespace

HomeScreen::HomeScreen(HostStore& hosts, TerminalSettings& settings, Preferences& preferences,
                       FileDialogs& dialogs, QWidget* parent)
    : QWidget(parent), m_hosts(hosts), m_settings(settings), m_preferences(preferences), m_dialogs(dialogs) {
    setObjectName(QStringLiteral("HomeScreen"));
    setAttribute(Qt::WA_StyledBackground, true);
    // The default About page; setAboutPageFactory can replace it.
    m_aboutFactory = [](QWidget* parentWidget) { return new AboutTerminalPanel(parentWidget); };

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_rail = new NavigationRail(railDestinations(), this);
    connect(m_rail, &NavigationRail::destinationSelected, this, &HomeScreen::selectRail);
    layout->addWidget(m_rail);
    layout->addWidget(makeLine(Qt::Vertical, this));

    auto* column = new QWidget(this);
    auto* columnLayout = new QVBoxLayout(column);
    columnLayout->setContentsMargins(0, 0, 0, 0);
    columnLayout->setSpacing(0);
    m_topBar = new TopSessionBar(column);
    // Toggling inverts the current flag; setHostsSidebarVisible also stores the new value.
    connect(m_topBar, &TopSessionBar::toggleSidebarRequested, this,
            [this] { setHostsSidebarVisible(!m_state.hostsSidebarVisible); });
    connect(m_topBar, &TopSessionBar::tabSelected, this, &HomeScreen::selectTab);
    connect(m_topBar, &TopSessionBar::tabCloseRequested, this, &HomeScreen::disconnectSession);
    connect(m_topBar, &TopSessionBar::openSessionRequested, this, &HomeScreen::showOpenSessionSheet);
    connect(m_topBar, &TopSessionBar::terminalColorsRequested, this, &HomeScreen::showTerminalAppearance);
    columnLayout->addWidget(m_topBar);
    m_hostStrip = new HostStrip(column);
    // The strip's close button acts only while there is an active tab.
    connect(m_hostStrip, &HostStrip::closeTabRequested, this, [this] {
        if (m_state.activeTabId)
            disconnectSession(*m_state.activeTabId);
    });
    columnLayout->addWidget(m_hostStrip);

    m_pages = new QStackedWidget(column);
    // buildHostsPage creates m_hostsColumn, which the connects further down need, so it must run
    // first.
    m_pages->addWidget(buildHostsPage());
    m_keyStore = std::make_unique<KeyStore>(m_hosts.secureStore(), corvaneKeysDir(),
                                            QDir::homePath() + QStringLiteral("/.ssh"));
    m_knownHostsList = std::make_unique<KnownHostsList>(corvaneKnownHostsPath(), userKnownHostsPath());
    m_pages->addWidget(new KeysPage(*m_keyStore, *m_knownHostsList, m_hosts, m_dialogs, m_pages));
    // Each store's load starts only after the page built on it exists.
    m_keyStore->load();
    // The forward store has no Qt parent; the unique_ptr owns it, and the service and page keep
    // references to it.
    m_forwardRules = std::make_unique<ForwardStore>(ForwardStore::defaultFilePath());
    m_forwards = std::make_unique<ForwardService>(*m_forwardRules, m_hosts);
    m_pages->addWidget(new PortsPage(*m_forwardRules, *m_forwards, m_hosts, m_pages));
    m_forwardRules->load();
    m_snippetStore = std::make_unique<SnippetStore>(snippetsFilePath());
    m_snippetsPage = new SnippetsPage(*m_snippetStore, snippetSessions(), m_pages);
    m_pages->addWidget(m_snippetsPage);
    m_snippetStore->load();
    // Run and Insert follow the open tabs and their shells.
    connect(this, &HomeScreen::stateChanged, m_snippetsPage, &SnippetsPage::refresh);
    m_pages->addWidget(new LearnGuidePanel(m_pages));
    auto* settingsPage = new SettingsPanel(
        m_settings, [this] { return m_state.hostsSidebarVisible; },
        [this](bool visible) { setHostsSidebarVisible(visible); }, desktopLinkOpener());
    // The switch follows the flag however it changes (top bar or the switch itself).
    connect(this, &HomeScreen::stateChanged, settingsPage, &SettingsPanel::refresh);
    m_pages->addWidget(settingsPage);
    // About lives in this slot only while selected; otherwise the slot is an empty page.
    m_aboutSlot = solidPage(colors::windowBackground, m_pages);
    auto* aboutLayout = new QVBoxLayout(m_aboutSlot);
    aboutLayout->setContentsMargins(0, 0, 0, 0);
    m_pages->addWidget(m_aboutSlot);
    columnLayout->addWidget(m_pages, 1);
    layout->addWidget(column, 1);

    // Any change in the saved hosts rebuilds everything, including closing tabs whose host went
    // away.
    connect(&m_hosts, &HostStore::changed, this, &HomeScreen::refresh);
    connect(m_hostsColumn, &HostsColumn::searchTextChanged, this, [this](const QString& text) {
        m_state.searchQuery = text;
        refresh();
    });
    connect(m_hostsColumn, &HostsColumn::newHostRequested, this, &HomeScreen::openAddHost);
    connect(m_hostsColumn, &HostsColumn::terminalLookRequested, this, &HomeScreen::showTerminalAppearance);
    connect(m_hostsColumn, &HostsColumn::importSshConfigRequested, this, &HomeScreen::importFromSshConfig);
    connect(m_hostsColumn, &HostsColumn::disconnectRequested, this, &HomeScreen::disconnectAllForHost);
    connect(m_hostsColumn, &HostsColumn::hostActivated, this, [this](const QString& hostId) {
        // allHosts includes temporary hosts, so menus and activation work for hosts opened from a
        // link that are not saved.
        if (const auto host = HomeScreenState::hostById(hostId, allHosts()))
            openOrFocusHost(*host);
    });
    connect(m_hostsColumn, &HostsColumn::hostMenuRequested, this, [this](const QString& hostId) {
        if (const auto host = HomeScreenState::hostById(hostId, allHosts()))
            hostMenu(*host);
    });

    // The stored flag is read before the first frame so the column never flickers.
    loadHostsSidebarPref();

    // Where no secure store runs, the hosts column says so once.
    m_hosts.secureStoreAvailable().then(this, [this](bool available) {
        // An available store needs no note, so nothing is refreshed.
        if (available)
            return;
        m_state.secureStoreAbsent = true;
        refresh();
    });
}

HomeScreen::~HomeScreen() {
    // Panels report `disconnected` while they are released; the state they would report
    // into goes away with this object, so release them first and drop their reports.
    // Every panel, also one whose tab is already gone but which has not been deleted yet.
    m_destroying = true;
    // The list is copied first, so deleting panels does not disturb the iteration.
    const QList<HostSessionPanel*> panels = findChildren<HostSessionPanel*>();
    for (HostSessionPanel* panel : panels)
        delete panel;
}

QWidget* HomeScreen::buildHostsPage() {
    auto* page = new QWidget(this);
    auto* layout = new QHBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_hostsColumn = new HostsColumn(page);
    // The separator is hidden and shown together with the column in refresh.
    m_hostsColumnLine = makeLine(Qt::Vertical, page);
    layout->addWidget(m_hostsColumn);
    layout->addWidget(m_hostsColumnLine);
    layout->addWidget(buildMainStage(), 1);
    return page;
}

QWidget* HomeScreen::buildMainStage() {
    // Two layers: the placeholder while no tab is active, otherwise the session stack.
    m_stage = new QStackedWidget(this);
    m_stage->setObjectName(QStringLiteral("MainStage"));

    m_stagePlaceholder = solidPage(colors::stageBackground, m_stage);
    auto* layout = new QVBoxLayout(m_stagePlaceholder);
    layout->addStretch(1);
    auto* iconLabel = new QLabel(m_stagePlaceholder);
    iconLabel->setPixmap(iconPixmap(QStringLiteral("terminal_rounded"), QColor::fromRgba(colors::stageIcon),
                                    56, devicePixelRatioF()));
    iconLabel->setAlignment(Qt::AlignHCenter);
    layout->addWidget(iconLabel);
    layout->addSpacing(12);
    auto* title = new QLabel(QStringLiteral("Select a host to open a session"), m_stagePlaceholder);
    title->setAlignment(Qt::AlignHCenter);
    title->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 500; color: %1;")
                             .arg(QColor::fromRgba(colors::muted).name()));
    layout->addWidget(title);
    layout->addSpacing(4);
    auto* note = new QLabel(QStringLiteral("Sessions stay open when you switch hosts."), m_stagePlaceholder);
    note->setAlignment(Qt::AlignHCenter);
    note->setStyleSheet(
        QStringLiteral("font-size: 12px; color: %1;").arg(QColor::fromRgba(colors::placeholderIcon).name()));
    layout->addWidget(note);
    layout->addStretch(1);
    m_stage->addWidget(m_stagePlaceholder);

    // Every panel lives in this stack; only the active one is shown.
    m_sessionStack = new QStackedWidget(m_stage);
    // Shown in the session stack for an active tab that has no panel or whose host is gone.
    m_emptySession = solidPage(colors::stageBackground, m_sessionStack);
    m_sessionStack->addWidget(m_emptySession);
    m_stage->addWidget(m_sessionStack);
    return m_stage;
}

QToolButton* HomeScreen::sidebarToggle() const {
    return m_topBar->sidebarToggle();
}

QWidget* HomeScreen::mainStageCurrent() const {
    // Gives the placeholder, or whichever page of the session stack is showing (a panel or the
    // empty page).
    return m_stage->currentWidget() == m_stagePlaceholder ? m_stagePlaceholder
                                                          : m_sessionStack->currentWidget();
}

void HomeScreen::selectRail(int index) {
    m_state.selectRail(index);
    refresh();
}

void HomeScreen::setHostsSidebarVisible(bool visible) {
    m_state.hostsSidebarVisible = visible;
    // The screen is updated before the write, so a slow or failed write does not hold back the
    // column.
    refresh();
    // A failed write is ignored: the column stays as set for this run.
    m_preferences.writeBool(QString::fromLatin1(kSidebarPrefKey), visible);
}

void HomeScreen::loadHostsSidebarPref() {
    // A missing or unreadable value shows the column.
    m_state.hostsSidebarVisible = m_preferences.readBool(QString::fromLatin1(kSidebarPrefKey)).value_or(true);
    refresh();
}

void HomeScreen::openOrFocusHost(const HostProfile& host) {
    m_state.openOrFocusHost(host);
    refresh();
}

void HomeScreen::appendSession(const QString& hostId) {
    m_state.appendSession(hostId);
    refresh();
}

void HomeScreen::selectTab(const QString& tabId) {
    m_state.selectTab(tabId);
    refresh();
}

void HomeScreen::disconnectSession(const QString& tabId) {
    m_state.disconnectSession(tabId);
    refresh();
}

void HomeScreen::disconnectAllForHost(const QString& hostId) {
    m_state.disconnectAllForHost(hostId);
    refresh();
}

void HomeScreen::onSessionStateChanged(const QString& tabId, HostSessionState state) {
    if (m_destroying)
        return;
    // recordSessionState reports whether anything changed; a repeated state causes no rebuild.
    if (m_state.recordSessionState(tabId, state))
        refresh();
}

void HomeScreen::openLink(const HostLink& link) {
    // A saved host that matches the link is preferred. Otherwise a temporary host is made and kept
    // only in m_temporaryHosts.
    std::optional<HostProfile> host = savedHostForLink(link, allHosts());
    if (!host) {
        host = temporaryHostForLink(link);
        m_temporaryHosts.append(*host);
    }
    m_state.selectRail(HomeScreenState::kHostsRailIndex);
    // The tab is opened before refresh, so refresh keeps the temporary host; without a tab it
    // would drop it.
    const QString tabId = m_state.openOrFocusHost(*host);
    refresh();
    if (link.scheme != HostLink::Scheme::sftp)
        return;
    // refresh has just created the tab's panel through syncSessionStack, so the lookup can find
    // it.
    if (HostSessionPanel* panel = m_panels.value(tabId))
        panel->openSftpAt(link.remotePath);
}

QList<HostProfile> HomeScreen::allHosts() const {
    return m_hosts.hosts() + m_temporaryHosts;
}

bool HomeScreen::isTemporary(const QString& hostId) const {
    // Temporary hosts are the ones opened from links and not found among saved hosts.
    return HomeScreenState::hostById(hostId, m_temporaryHosts).has_value();
}

HostEditorSheet* HomeScreen::openAddHost() {
    HostEditorSheet* sheet =
        openHostEditor(window(), m_hosts, std::nullopt, m_dialogs, true, m_keyStore.get());
    // The new-host editor's button reads "Connect": once the host is stored, its session opens.
    HostEditorBody* body = sheet->body();
    connect(body, &HostEditorBody::saved, this, [this, body] {
        // storedProfile can be empty, in which case no session opens.
        if (const std::optional<HostProfile>& stored = body->storedProfile()) {
            m_state.selectRail(HomeScreenState::kHostsRailIndex);
            openOrFocusHost(*stored);
        }
    });
    return sheet;
}

QFuture<void> HomeScreen::importFromSshConfig() {
    // One import at a time: a second press while the file is read would add the same hosts.
    if (!m_sshConfigImport.isFinished())
        return m_sshConfigImport;
    const QString home = QDir::homePath();
    QPointer<HomeScreen> self(this);
    // The continuation runs on the application object's thread. If the screen is gone by then, it
    // finishes without importing. unwrap flattens the inner import future, so m_sshConfigImport
    // finishes only when the saves do.
    m_sshConfigImport = readUserSshConfig(home)
                            .then(QCoreApplication::instance(),
                                  [self, home](const SshConfig& config) {
                                      if (!self)
                                          return QtFuture::makeReadyFuture();
                                      return self->importHosts(config, home);
                                  })
                            .unwrap();
    return m_sshConfigImport;
}

QFuture<void> HomeScreen::importHosts(const SshConfig& config, const QString& home) {
    // Receives the current saved hosts and returns the profiles to add; an empty result only shows
    // a notice.
    const QList<HostProfile> added = profilesFromSshConfig(config, m_hosts.hosts(), localUserName(), home);
    if (added.isEmpty()) {
        NoticeBar::notify(this, QStringLiteral("No new hosts in SSH config."));
        return QtFuture::makeReadyFuture();
    }
    QList<QFuture<void>> saves;
    for (const HostProfile& profile : added)
        saves.append(m_hosts.upsertHost(profile, std::nullopt, std::nullopt, false, false));
    QPointer<HomeScreen> self(this);
    // All saves are awaited together, then each one is checked. For three saves with one failing,
    // the notice shows the failure's message and no count. Only the last error's text is kept.
    return QtFuture::whenAll(saves.begin(), saves.end())
        .then(QCoreApplication::instance(), [self](const QList<QFuture<void>>& done) {
            qsizetype imported = 0;
            QString error;
            for (QFuture<void> save : done) {
                try {
                    save.waitForFinished(); // rethrows what failed it
                    ++imported;
                } catch (const std::exception& e) {
                    error = QString::fromUtf8(e.what());
                }
            }
            // Failures are checked before this, but no notice is shown once the screen has gone.
            if (!self)
                return;
            if (!error.isEmpty())
                NoticeBar::notify(self, QStringLiteral("Could not import every host: ") + error);
            else
                NoticeBar::notify(
                    self, imported == 1 ? QStringLiteral("Imported 1 host from SSH config.")
                                        : QStringLiteral("Imported %1 hosts from SSH config.").arg(imported));
        });
}

QFuture<void> HomeScreen::hostMenu(const HostProfile& host) {
    const QString hostId = host.id();
    QPointer<HomeScreen> self(this);
    QObject* ui = QCoreApplication::instance();
    // The menu is told whether the host has tabs. A code other than disconnect, edit or delete
    // does nothing.
    return showHostMenu(window(), m_state.hostHasTabs(hostId))
        .then(ui,
              [self, ui, host, hostId](const QString& code) -> QFuture<void> {
                  if (!self)
                      return QtFuture::makeReadyFuture();
                  if (code == QLatin1String("disconnect")) {
                      self->disconnectAllForHost(hostId);
                  } else if (code == QLatin1String("edit")) {
                      return showHostEditor(self->window(), self->m_hosts, host, self->m_dialogs,
                                            self->m_keyStore.get());
                  } else if (code == QLatin1String("delete")) {
                      // A temporary host exists only in memory, so deleting it just closes its
                      // tabs.
                      if (self->isTemporary(hostId)) { // nothing stored to remove
                          self->disconnectAllForHost(hostId);
                          return QtFuture::makeReadyFuture();
                      }
                      // Tabs close only after the removal succeeds; on failure they stay open and
                      // a notice gives the reason.
                      return self->m_hosts.removeHost(hostId)
                          .then(ui,
                                [self, hostId] {
                                    if (self)
                                        self->disconnectAllForHost(hostId);
                                })
                          .onFailed(ui, [self](const std::exception& error) {
                              if (self)
                                  NoticeBar::notify(self, QStringLiteral("Could not remove host: ") +
                                                              QString::fromUtf8(error.what()));
                          });
                  }
                  return QtFuture::makeReadyFuture();
              })
        .unwrap();
}

QFuture<void> HomeScreen::showOpenSessionSheet() {
    QPointer<HomeScreen> self(this);
    return corvane::showOpenSessionSheet(window(), m_hosts.hosts())
        .then(QCoreApplication::instance(), [self](const OpenSessionChoice& choice) {
            if (!self)
                return;
            // Other choice kinds, such as a dismissed sheet, do nothing.
            if (choice.kind == OpenSessionChoice::host)
                self->appendSession(choice.hostId);
            else if (choice.kind == OpenSessionChoice::newHost)
                self->openAddHost();
        });
}

void HomeScreen::showTerminalAppearance() {
    showTerminalAppearanceSheet(window(), m_settings);
}

void HomeScreen::setAboutPageFactory(PageFactory factory) {
    m_aboutFactory = std::move(factory);
    // If a panel is shown, it is deleted so syncAboutPage builds one from the new factory.
    // Otherwise the factory is used on the next visit to About.
    if (m_aboutPanel) {
        delete m_aboutPanel;
        syncAboutPage();
    }
}

void HomeScreen::setPage(int index, QWidget* page) {
    // Only pages strictly between Hosts (index 0) and the About slot can be replaced, because the
    // constructor connects to those two directly.
    if (index <= 0 || index >= HomeScreenState::kAboutRailIndex)
        return;
    QWidget* old = m_pages->widget(index);
    // Inserting before removing keeps the index. For setPage(2, p), p goes to 2, the old page
    // moves to 3 and is then removed and deleted. The current index is set again because the
    // removal can move it.
    m_pages->insertWidget(index, page);
    m_pages->removeWidget(old);
    delete old;
    m_pages->setCurrentIndex(m_state.selectedRailIndex);
}

SnippetSessions HomeScreen::snippetSessions() {
    SnippetSessions sessions;
    // The callbacks read m_state and m_panels each time they run, so the snippets page always sees
    // the current tabs. A tab without a panel reports no shell.
    sessions.openSessions = [this] {
        QList<SnippetSessionTarget> targets;
        const QList<HostProfile> hosts = allHosts();
        for (const SessionTabEntry& entry : m_state.openTabs) {
            const HostSessionPanel* panel = m_panels.value(entry.tabId);
            targets.append({entry.tabId, m_state.tabLabel(entry, hosts), panel && panel->hasShell()});
        }
        return targets;
    };
    sessions.activeSession = [this] { return m_state.activeTabId; };
    sessions.send = [this](const QString& tabId, const QString& text, SnippetSendMode mode) {
        HostSessionPanel* panel = m_panels.value(tabId);
        // Fails (returns false) when the tab has no panel.
        return panel && panel->pasteIntoShell(text, mode == SnippetSendMode::run);
    };
    sessions.show = [this](const QString& tabId) {
        // Switches to the Hosts page and the tab before focusing the terminal, so the focus lands
        // on a visible widget.
        selectRail(HomeScreenState::kHostsRailIndex);
        selectTab(tabId);
        if (HostSessionPanel* panel = m_panels.value(tabId)) {
            panel->setCurrentTab(HostSessionPanel::terminalTab);
            panel->terminalView()->setFocus();
        }
    };
    return sessions;
}

SnippetPicker* HomeScreen::openSnippetPicker(const QString& tabId) {
    QPointer<HostSessionPanel> panel = m_panels.value(tabId);
    // Gives null when the tab has no panel. The picker is a child of the panel, and both
    // connections use the panel as context, so they end with it.
    if (!panel)
        return nullptr;
    auto* picker = new SnippetPicker(m_snippetStore->snippets(), panel);
    connect(picker, &SnippetPicker::chosen, panel, [panel](const Snippet& snippet, SnippetSendMode mode) {
        panel->pasteIntoShell(snippet.command, mode == SnippetSendMode::run);
    });
    connect(picker, &SnippetPicker::closed, panel, [panel] { panel->terminalView()->setFocus(); });
    return picker;
}

QWidget* HomeScreen::page(int index) const {
    return m_pages->widget(index);
}

void HomeScreen::syncAboutPage() {
    // Runs from every refresh: the About panel is created when About becomes selected and deleted
    // when it is left.
    const bool aboutSelected = m_state.selectedRailIndex == HomeScreenState::kAboutRailIndex;
    if (aboutSelected && !m_aboutPanel) {
        m_aboutPanel = m_aboutFactory(m_aboutSlot);
        m_aboutSlot->layout()->addWidget(m_aboutPanel);
    } else if (!aboutSelected && m_aboutPanel) {
        delete m_aboutPanel; // leaving About discards its state; the next visit starts afresh
    }
}

void HomeScreen::pruneStaleOpenedIds(const QList<HostProfile>& hosts) {
    const QList<SessionTabEntry> stale = m_state.staleTabs(hosts);
    // At most one prune is scheduled at a time. Stale tabs found while one is pending are found
    // again on the refresh that follows it.
    if (stale.isEmpty() || m_prunePending)
        return;
    // Nothing changes during the redraw itself; the tabs close right after this frame.
    m_prunePending = true;
    // A zero timer runs after the current refresh returns, using the stale list captured now.
    QTimer::singleShot(0, this, [this, stale] {
        m_prunePending = false;
        m_state.pruneTabs(stale);
        refresh();
    });
}

void HomeScreen::syncTopBar(const QList<HostProfile>& hosts) {
    const bool onHosts = m_state.selectedRailIndex == HomeScreenState::kHostsRailIndex;
    m_topBar->setSidebarToggle(onHosts, m_state.hostsSidebarVisible);
    QList<TabView> tabs;
    for (const SessionTabEntry& entry : m_state.openTabs)
        tabs.append({entry.tabId, m_state.tabLabel(entry, hosts), m_state.activeTabId == entry.tabId});
    m_topBar->setTabs(tabs);

    const SessionTabEntry* active = m_state.activeTab();
    const auto activeHost = active ? HomeScreenState::hostById(active->hostId, hosts) : std::nullopt;
    // The strip replaces the hidden column: only on the Hosts page, with the column hidden and an
    // active tab whose host exists.
    const bool showStrip = onHosts && !m_state.hostsSidebarVisible && activeHost;
    if (showStrip)
        m_hostStrip->setHost(*activeHost, m_state.aggregateSessionState(activeHost->id()));
    m_hostStrip->setVisible(showStrip);
}

void HomeScreen::syncSessionStack(const QList<HostProfile>& hosts) {
    // Release the panels of closed tabs; each closes its session as it goes.
    for (auto it = m_panels.begin(); it != m_panels.end();) {
        const bool open = std::any_of(m_state.openTabs.cbegin(), m_state.openTabs.cend(),
                                      [&](const SessionTabEntry& e) { return e.tabId == it.key(); });
        // An entry is kept only if its tab is still open and its pointer is still set. Any other
        // entry leaves the map.
        if (open && it.value()) {
            ++it;
            continue;
        }
        if (it.value()) {
            m_sessionStack->removeWidget(it.value());
            // Deletion waits for the event loop, so a panel whose own report led to this refresh
            // is not deleted while that call is still running.
            it.value()->deleteLater();
        }
        it = m_panels.erase(it);
    }
    // One panel per open tab whose host exists, identified by the tab id.
    for (const SessionTabEntry& entry : m_state.openTabs) {
        const auto host = HomeScreenState::hostById(entry.hostId, hosts);
        if (!host)
            continue; // an empty area until the tab is pruned
        if (HostSessionPanel* panel = m_panels.value(entry.tabId)) {
            // An existing panel gets the host's latest profile on each refresh.
            panel->setProfile(*host);
            continue;
        }
        const QString tabId = entry.tabId;
        // The host's first session starts its rules marked so.
        const bool firstOfHost =
            std::none_of(m_state.openTabs.cbegin(), m_state.openTabs.cend(), [&](const auto& e) {
                return e.hostId == entry.hostId && e.tabId != tabId && m_panels.value(e.tabId);
            });
        if (firstOfHost && m_forwards)
            m_forwards->hostSessionOpened(entry.hostId);
        QPointer<HomeScreen> self(this);
        auto* panel = new HostSessionPanel(
            tabId, *host, m_hosts, m_settings,
            [self, tabId](HostSessionState state) {
                if (self)
                    self->onSessionStateChanged(tabId, state);
            },
            m_sessionStack);
        connect(panel, &HostSessionPanel::bell, this, [this, tabId] { m_topBar->flashTab(tabId); });
        m_sessionStack->addWidget(panel);
        m_panels.insert(tabId, panel);
        connect(panel, &HostSessionPanel::snippetPickerRequested, this,
                [this, tabId] { openSnippetPicker(tabId); });
    }
    const SessionTabEntry* active = m_state.activeTab();
    if (!active) {
        m_stage->setCurrentWidget(m_stagePlaceholder);
        return;
    }
    m_stage->setCurrentWidget(m_sessionStack);
    // A tab whose host has gone shows an empty area until it is pruned.
    HostSessionPanel* panel = m_panels.value(active->tabId);
    const bool hostExists = HomeScreenState::hostById(active->hostId, hosts).has_value();
    // A tab whose host has gone falls back to the empty page even when its panel still exists.
    m_sessionStack->setCurrentWidget(panel && hostExists ? static_cast<QWidget*>(panel) : m_emptySession);
}

void HomeScreen::refresh() {
    if (m_destroying)
        return;
    const QList<HostProfile> saved = m_hosts.hosts();
    // A temporary host goes once it is saved (same id) or its last tab is closed.
    m_temporaryHosts.removeIf([&](const HostProfile& host) {
        return HomeScreenState::hostById(host.id(), saved) || !m_state.hostHasTabs(host.id());
    });
    const QList<HostProfile> hosts = saved + m_temporaryHosts;
    // Only schedules closing; this pass still draws the stale tabs, which show the empty area.
    pruneStaleOpenedIds(hosts);

    QList<HostCardInfo> cards;
    for (const HostProfile& host : m_state.filteredHosts(hosts)) {
        const QString& id = host.id();
        const bool hasTabs = m_state.hostHasTabs(id);
        // The aggregate state is given only for hosts that have tabs.
        cards.append({host, m_state.isSelectedHere(id), hasTabs,
                      hasTabs ? m_state.aggregateSessionState(id) : std::nullopt});
    }
    m_hostsColumn->setSearchText(m_state.searchQuery);
    m_hostsColumn->setNote(m_state.hostsColumnNote());
    m_hostsColumn->setCards(cards, hosts.isEmpty());
    m_hostsColumn->setVisible(m_state.hostsSidebarVisible);
    m_hostsColumnLine->setVisible(m_state.hostsSidebarVisible);

    syncTopBar(hosts);
    syncSessionStack(hosts);

    m_rail->setSelectedIndex(m_state.selectedRailIndex);
    // The About slot is filled before it is made current, so it is never shown empty while
    // selected.
    syncAboutPage();
    m_pages->setCurrentIndex(m_state.selectedRailIndex);
    // Emitted last, so the snippets and settings pages refresh against the finished state.
    emit stateChanged();
}

} // namespace corvane
