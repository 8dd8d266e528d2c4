/*
 * Builds and runs one host's session tab. A strip of Terminal and SFTP tab chips sits over a stack
 * of pages. The terminal page holds the TerminalView, with floating Copy and Paste chips and an
 * end-of-session bar. The SFTP page holds a status view and, once a client exists, an SftpBrowser.
 * The SessionController drives the panel through signals: output is written to the view, its
 * questions open in-window dialogs, and reconnecting increments m_attempt so that answers from an
 * older attempt's dialogs are dropped. redraw() recomputes chip placement, tab selection and the
 * SFTP page after changes. m_disposed, set in the destructor, turns late signals and deferred
 * calls into no-ops.
 */
#include "widgets/session/host_session_panel.h"

#include "platform/ui/file_dialogs.h"
#include "platform/ui/link_opener.h"
#include "services/terminal_settings.h"
#include "ssh/known_hosts.h"
#include "terminal/terminal_view.h"
#include "theme/colors.h"
#include "theme/icons.h"
#include "widgets/common/bottom_sheet.h"
#include "widgets/common/notice_bar.h"
#include "widgets/common/progress_spinner.h"
#include "widgets/files/sftp_browser.h"
#include "widgets/keys/host_key_review_dialog.h"
#include "widgets/session/auth_dialogs.h"
#include "widgets/session/session_mode_tab_chip.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace corvane {

namespace {

QPushButton* makeChip(const QString& iconName, const QString& label, QWidget* parent) {
    auto* chip = new QPushButton(icon(iconName, QColor::fromRgba(colors::onAccent), 16), label, parent);
    chip->setAccessibleName(label);
    chip->setCursor(Qt::PointingHandCursor);
    chip->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 8px;"
                       " padding: 5px 10px; font-size: 13px; font-weight: 600; }")
            .arg(QColor::fromRgba(colors::accent).name(), QColor::fromRgba(colors::onAccent).name()));
    // The chip is sized to its icon and label and starts hidden; redraw() shows it and moves it to
    // a point worked out from the selection.
    chip->adjustSize();
    chip->hide();
    return chip;
}

// This flag is shared by all panels and read only in the constructor, so setAutoConnect(false)
// affects only panels built after the call.
bool s_autoConnect = true;

// A bar of the panel's surface colour with a thin line on the side facing the terminal
// ("top" or "bottom"), laying out its controls in a row.
QHBoxLayout* makeBar(QWidget* bar, const QString& objectName, const char* lineSide) {
    bar->setObjectName(objectName);
    bar->setAttribute(Qt::WA_StyledBackground, true);
    // The line is black at alpha 90, written in #AARRGGBB form. The object-name selector keeps the
    // background and line on the bar itself and off its child widgets.
    bar->setStyleSheet(QStringLiteral("QWidget#%1 { background: %2; border-%3: 1px solid %4; }")
                           .arg(objectName, QColor::fromRgba(colors::surface).name(), QLatin1String(lineSide),
                                QColor(0, 0, 0, 90).name(QColor::HexArgb)));
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(10, 6, 10, 6);
    return layout;
}

} // namespace

void showHostKeyDialog(QWidget* panel, const HostKeyInfo& info, std::function<void(bool)> answer) {
    auto* body = new QWidget();
    body->setAccessibleName(QStringLiteral("Unknown host key"));
    body->setMinimumWidth(460);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(24, 20, 24, 16);
    layout->setSpacing(10);
    auto* title = new QLabel(QStringLiteral("Unknown host key"), body);
    title->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: 600;"));
    layout->addWidget(title);
    // Port 22 shows the bare host; any other port shows the bracketed form, so host h on port 2222
    // reads "[h]:2222".
    const QString hostPort =
        info.port == 22 ? info.host : QStringLiteral("[%1]:%2").arg(info.host).arg(info.port);
    // The host is HTML-escaped because this label keeps its automatic text format, which could
    // read the text as rich text.
    auto* text =
        new QLabel(QStringLiteral("This is the first connection to %1 (port %2). Check that the server's "
                                  "key is the one you expect before trusting it.")
                       .arg(info.host.toHtmlEscaped())
                       .arg(info.port),
                   body);
    text->setWordWrap(true);
    layout->addWidget(text);
    // An unknown bit count (zero or less) leaves an empty first field, and trimmed() removes the
    // leading space it would leave behind.
    auto* fingerprint = new QLabel(QStringLiteral("%1 %2 %3 (%4)")
                                       .arg(info.bits > 0 ? QString::number(info.bits) : QString(),
                                            info.fingerprint, hostPort, info.keyType)
                                       .trimmed(),
                                   body);
    fingerprint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    fingerprint->setWordWrap(true);
    // Assistive tools read the fingerprint itself, not only what the label is.
    fingerprint->setAccessibleName(QStringLiteral("Key fingerprint: %1").arg(fingerprint->text()));
    fingerprint->setAccessibleDescription(fingerprint->text());
    fingerprint->setStyleSheet(
        QStringLiteral("font-family: monospace; color: %1;").arg(QColor::fromRgba(colors::muted).name()));
    layout->addWidget(fingerprint);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), body);
    cancel->setProperty("variant", "outlined");
    auto* trust = new QPushButton(QStringLiteral("Trust"), body);
    trust->setProperty("variant", "filled");
    buttons->addWidget(cancel);
    buttons->addWidget(trust);
    layout->addLayout(buttons);

    auto* layer = new CenteredDialogLayer(panel, body);
    layer->setAccessibleName(QStringLiteral("Unknown host key"));
    QObject::connect(cancel, &QPushButton::clicked, layer,
                     [layer] { layer->finish(ModalLayer::kDismissed); });
    QObject::connect(trust, &QPushButton::clicked, layer, [layer] { layer->finish(ModalLayer::kAccepted); });
    // The flag keeps answer from running a second time if finished comes again. Cancel, and any
    // close other than Trust, answers false.
    auto answered = std::make_shared<bool>(false);
    QObject::connect(layer, &ModalLayer::finished, layer, [answer, answered](int result) {
        if (*answered)
            return;
        *answered = true;
        answer(result == ModalLayer::kAccepted);
    });
    layer->open();
}

HostSessionPanel::HostSessionPanel(QString tabId, HostProfile profile, HostStore& store,
                                   TerminalSettings& settings, StateCallback onSessionStateChanged,
                                   QWidget* parent)
    : QWidget(parent), m_tabId(std::move(tabId)), m_settings(settings),
      m_onSessionStateChanged(std::move(onSessionStateChanged)), m_hostKeyPrompt(showHostKeyDialog),
      m_controller(new SessionController(std::move(profile), store, this)), m_terminal(80, 24) {
    setObjectName(QStringLiteral("HostSessionPanel"));
    m_clock.start();
    // Whatever the emulator produces for the remote side is passed straight to the controller's
    // write.
    m_terminal.onOutput = [this](std::string_view text) {
        m_controller->write(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    };
    // The controller is told the starting 80×24 size before the view exists, with pixel sizes as
    // 0. Later sizes come from the view's sizeChanged signal.
    m_controller->resizeTerminal(m_terminal.columns(), m_terminal.rows(), 0, 0);
    connectController();
    // buildLayout creates m_view, the chips and the tab chips that the steps below use, so it must
    // come before recolour and the view connections.
    buildLayout();
    connect(&m_settings, &TerminalSettings::changed, this, &HostSessionPanel::recolour);
    recolour();
    // Font size and scroll-back length follow the settings; a zoom in the view is kept there.
    const auto applyTerminalSettings = [this] {
        m_view->setFontPixelSize(m_settings.fontSize());
        m_view->setScrollbackLimit(m_settings.scrollbackLines());
    };
    connect(&m_settings, &TerminalSettings::changed, this, applyTerminalSettings);
    applyTerminalSettings();
    connect(m_view, &terminal::TerminalView::fontZoomed, this,
            [this](int pixels) { static_cast<void>(m_settings.setFontSize(pixels)); });
    // The visual bell: the Terminal tab flashes, and the window's tab chip through bell(); no sound.
    connect(m_view, &terminal::TerminalView::bell, m_terminalTabChip, &SessionModeTabChip::flash);
    connect(m_view, &terminal::TerminalView::bell, this, &HostSessionPanel::bell);
    // Ctrl+clicked links open in the system's application for them.
    m_view->setLinkOpener([this](const QUrl& url) {
        // The address is copied before the asynchronous open so that the failure notice can name
        // it. Both continuations run with the panel as their context object.
        const QString address = url.toString();
        desktopLinkOpener()
            .open(url)
            .then(this,
                  [this, address](bool opened) {
                      if (!opened)
                          emit notice(QStringLiteral("Could not open: ") + address);
                  })
            .onFailed(this, [this] { emit notice(QStringLiteral("Could not open link.")); });
    });
    redraw();
    // The one connection attempt starts once the panel's first frame is out.
    if (s_autoConnect)
        QTimer::singleShot(0, m_controller, &SessionController::start);
}

void HostSessionPanel::connectController() {
    // Once m_disposed is set, later state changes reach neither the owner's callback nor the
    // widgets. A failed state also redraws, so the SFTP page can move off "Waiting for SSH
    // connection…".
    connect(m_controller, &SessionController::stateChanged, this, [this](HostSessionState state) {
        if (!m_disposed && m_onSessionStateChanged)
            m_onSessionStateChanged(state);
        if (m_disposed)
            return;
        updateEndBar();
        if (state == HostSessionState::failed)
            redraw();
    });
    connect(m_controller, &SessionController::output, this, &HostSessionPanel::writeToTerminal);
    connect(m_controller, &SessionController::notice, this, &HostSessionPanel::showNotice);
    connect(m_controller, &SessionController::hostKeyQuestion, this, [this](const HostKeyInfo& info) {
        // The answer is tied to the panel through a QPointer and to the attempt number at the
        // moment of asking. A dialog answered after the panel is deleted, or after a reconnect,
        // therefore does nothing.
        QPointer<HostSessionPanel> panel = this;
        m_hostKeyPrompt(this, info, [panel, attempt = m_attempt](bool trust) {
            if (panel && panel->m_attempt == attempt)
                panel->m_controller->answerHostKey(trust);
        });
    });
    // Answers reach the attempt that asked: a dialog left open across a reconnect answers
    // nothing.
    connect(m_controller, &SessionController::authQuestion, this, [this](const AuthQuestion& question) {
        QPointer<HostSessionPanel> panel = this;
        showAuthDialog(this, AuthPromptForm::forQuestion(question),
                       [panel, attempt = m_attempt](std::optional<QStringList> answers, bool save) {
                           if (panel && panel->m_attempt == attempt)
                               panel->m_controller->answerAuth(std::move(answers), save);
                       });
    });
    connect(m_controller, &SessionController::passphraseQuestion, this,
            [this](const QString& keyPath, bool retry) {
                QPointer<HostSessionPanel> panel = this;
                showAuthDialog(this, AuthPromptForm::forPassphrase(keyPath, retry),
                               [panel, attempt = m_attempt](std::optional<QStringList> answers, bool save) {
                                   // The passphrase form has one field, so the first answer is the
                                   // passphrase. A cancel, or an empty answer list, sends none and
                                   // does not save.
                                   if (!panel || panel->m_attempt != attempt)
                                       return;
                                   if (answers && !answers->isEmpty())
                                       panel->m_controller->answerPassphrase(answers->first(), save);
                                   else
                                       panel->m_controller->answerPassphrase(std::nullopt, false);
                               });
            });
    connect(m_controller, &SessionController::reconnecting, this, &HostSessionPanel::onReconnecting);
    connect(m_controller, &SessionController::sessionStarted, this, &HostSessionPanel::redraw);
    connect(m_controller, &SessionController::shellOpened, this, &HostSessionPanel::onShellOpened);
    connect(m_controller, &SessionController::sftpChanged, this, &HostSessionPanel::onSftpChanged);
}

void HostSessionPanel::setAutoConnect(bool enabled) {
    s_autoConnect = enabled;
}

// Makes the terminal writable and look connected without a shell, as onShellOpened does, but does
// not focus the view or start SFTP.
void HostSessionPanel::previewAsConnected() {
    m_shellOpen = true;
    m_view->setReadOnly(false);
    redraw();
}

HostSessionPanel::~HostSessionPanel() {
    // The browser goes first (it stops its folder watch and timers); then the controller
    // reports `disconnected` and closes the SFTP client and the session, which closes its
    // shell before the connection; then the view.
    delete m_browser;
    m_browser = nullptr;
    m_controller->close();
    m_disposed = true;
    // The view draws m_terminal and tells it about focus changes, also while it is being
    // deleted: it goes before the terminal does.
    delete std::exchange(m_view, nullptr); // null first: the event filter ignores its last events
}

void HostSessionPanel::setFileDialogs(FileDialogs* dialogs) {
    m_fileDialogs = dialogs;
}

void HostSessionPanel::setKnownHostsFiles(QString corvaneFile, QString userFile) {
    // The paths are kept here for reviewHostKey, which builds its own KnownHostsList; the
    // controller gets the same two paths.
    m_knownHostsFile = corvaneFile;
    m_userKnownHostsFile = userFile;
    m_controller->setKnownHostsFiles(std::move(corvaneFile), std::move(userFile));
}

void HostSessionPanel::reviewHostKey() {
    const std::optional<HostKeyInfo> offered = m_controller->changedHostKey();
    if (m_disposed || !offered)
        return;
    // If a review dialog is already visible, it is raised instead of a second one being opened.
    for (auto* open : findChildren<HostKeyReviewDialog*>()) {
        if (open->isVisible()) { // it works on the list below
            open->raise();
            return;
        }
    }
    // The list is rebuilt for each review from the set files, or from the default paths when none
    // were set. m_knownHosts keeps it alive while the dialog, which is given it by reference, is
    // open.
    m_knownHosts = std::make_unique<KnownHostsList>(
        m_knownHostsFile.isEmpty() ? corvaneKnownHostsPath() : m_knownHostsFile,
        m_userKnownHostsFile.isEmpty() ? userKnownHostsPath() : m_userKnownHostsFile);
    auto* dialog = new HostKeyReviewDialog(*m_knownHosts, *offered, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(
        dialog, &QDialog::accepted, this, [this, attempt = m_attempt, host = dialog->review().hostText()] {
            if (m_disposed || attempt != m_attempt)
                return;
            m_hostKeyReviewed = true;
            m_reviewHostKeyButton->hide();
            showNotice(QStringLiteral("The new host key of %1 is recorded: reconnect to use it.").arg(host));
            m_reconnectButton->setFocus();
        });
    dialog->open();
}

void HostSessionPanel::buildLayout() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* strip = new QWidget(this);
    auto* stripLayout = makeBar(strip, QStringLiteral("SessionModeStrip"), "bottom");
    stripLayout->setSpacing(8);
    m_terminalTabChip =
        new SessionModeTabChip(QStringLiteral("terminal_rounded"), QStringLiteral("Terminal"), strip);
    m_sftpTabChip =
        new SessionModeTabChip(QStringLiteral("folder_open_rounded"), QStringLiteral("SFTP"), strip);
    // setCurrentTab uses terminalTab and sftpTab as page indexes in m_pages, so the terminal page
    // has to be added before the SFTP page below.
    connect(m_terminalTabChip, &QAbstractButton::clicked, this, [this] { setCurrentTab(terminalTab); });
    connect(m_sftpTabChip, &QAbstractButton::clicked, this, [this] { setCurrentTab(sftpTab); });
    stripLayout->addWidget(m_terminalTabChip);
    stripLayout->addWidget(m_sftpTabChip);
    stripLayout->addStretch(1);
    layout->addWidget(strip);

    m_pages = new QStackedWidget(this);
    // Terminal page: the view with the chips laid over it.
    m_terminalStack = new QWidget(m_pages);
    m_terminalStack->setObjectName(QStringLiteral("TerminalStack"));
    m_terminalStack->setAutoFillBackground(true);
    m_view = new terminal::TerminalView(m_terminal, m_terminalStack);
    m_view->setAccessibleName(QStringLiteral("Terminal"));
    m_view->setReadOnly(true);
    m_view->setKeyHandler([this](QKeyEvent* event) { return onTerminalKeyEvent(event); });
    // Ctrl+Insert and Shift+Insert are added to the view's standard shortcuts for copy and paste,
    // and Ctrl+Shift+S asks the owner for the snippet picker.
    auto shortcuts = m_view->standardShortcuts();
    shortcuts.push_back(
        {QKeyCombination(Qt::ControlModifier, Qt::Key_Insert), [this] { m_view->copySelection(); }});
    shortcuts.push_back(
        {QKeyCombination(Qt::ShiftModifier, Qt::Key_Insert), [this] { m_view->pasteFromClipboard(); }});
    shortcuts.push_back({QKeyCombination(Qt::ControlModifier | Qt::ShiftModifier, Qt::Key_S),
                         [this] { emit snippetPickerRequested(); }});
    m_view->setShortcuts(std::move(shortcuts));
    connect(m_view, &terminal::TerminalView::sizeChanged, m_controller, &SessionController::resizeTerminal);
    connect(m_view, &terminal::TerminalView::viewportChanged, this,
            &HostSessionPanel::onTerminalViewportChanged);
    m_view->viewport()->installEventFilter(this); // observes presses without consuming them
    // On the stack's resize events, eventFilter stretches the view over the stack and places the
    // chips again.
    m_terminalStack->installEventFilter(this);
    m_copyChip = makeChip(QStringLiteral("content_copy_rounded"), QStringLiteral("Copy"), m_terminalStack);
    m_pasteChip = makeChip(QStringLiteral("content_paste_rounded"), QStringLiteral("Paste"), m_terminalStack);
    connect(m_copyChip, &QPushButton::clicked, this, &HostSessionPanel::copyTerminalSelection);
    connect(m_pasteChip, &QPushButton::clicked, this, &HostSessionPanel::pasteClipboardAction);
    // The terminal page: the terminal, and under it the bar shown once the session ended.
    auto* terminalPage = new QWidget(m_pages);
    auto* terminalLayout = new QVBoxLayout(terminalPage);
    terminalLayout->setContentsMargins(0, 0, 0, 0);
    terminalLayout->setSpacing(0);
    // The stack was created under m_pages; here it is reparented into terminalPage, so that the
    // page's layout can hold it above the end bar.
    m_terminalStack->setParent(terminalPage);
    terminalLayout->addWidget(m_terminalStack, 1);
    m_endBar = new QWidget(terminalPage);
    auto* endLayout = makeBar(m_endBar, QStringLiteral("SessionEndBar"), "top");
    endLayout->addStretch(1);
    // Offered when the attempt was refused because the host key changed.
    m_reviewHostKeyButton = new QPushButton(QStringLiteral("Review host key…"), m_endBar);
    m_reviewHostKeyButton->setProperty("variant", "outlined");
    m_reviewHostKeyButton->setAccessibleName(QStringLiteral("Review host key…"));
    m_reviewHostKeyButton->hide();
    connect(m_reviewHostKeyButton, &QPushButton::clicked, this, &HostSessionPanel::reviewHostKey);
    endLayout->addWidget(m_reviewHostKeyButton);
    m_reconnectButton =
        new QPushButton(icon(QStringLiteral("refresh"), QColor::fromRgba(colors::onAccent), 16),
                        QStringLiteral("Reconnect"), m_endBar);
    m_reconnectButton->setProperty("variant", "filled");
    m_reconnectButton->setAccessibleName(QStringLiteral("Reconnect"));
    m_reconnectButton->setToolTip(QStringLiteral("Reconnect (Ctrl+Shift+R)"));
    connect(m_reconnectButton, &QPushButton::clicked, this, &HostSessionPanel::reconnect);
    endLayout->addWidget(m_reconnectButton);
    m_endBar->hide();
    terminalLayout->addWidget(m_endBar);
    m_pages->addWidget(terminalPage);
    // Ctrl+Shift+R anywhere in the tab; the terminal, which takes every key first, passes it
    // on through the event filter.
    auto* reconnectKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R), this);
    reconnectKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(reconnectKey, &QShortcut::activated, this, &HostSessionPanel::reconnect);
    // eventFilter tells apart its three watched objects (view, viewport and stack) by the watched
    // pointer.
    m_view->installEventFilter(this);

    // SFTP page.
    m_sftpPage = new QWidget(m_pages);
    m_sftpPage->setObjectName(QStringLiteral("SftpPage"));
    m_sftpPage->setAutoFillBackground(true);
    QPalette sftpPalette = m_sftpPage->palette();
    sftpPalette.setColor(QPalette::Window, QColor::fromRgba(colors::windowBackground));
    m_sftpPage->setPalette(sftpPalette);
    auto* sftpLayout = new QVBoxLayout(m_sftpPage);
    sftpLayout->setContentsMargins(0, 0, 0, 0);
    // m_sftpStack holds the status page now and the browser once onSftpChanged adds it;
    // redrawSftpPage chooses between them.
    m_sftpStack = new QStackedWidget(m_sftpPage);
    m_sftpStatusPage = new QWidget(m_sftpStack);
    auto* statusLayout = new QVBoxLayout(m_sftpStatusPage);
    statusLayout->addStretch(1);
    m_sftpSpinner = new ProgressSpinner(QColor::fromRgba(colors::accent), 32, m_sftpStatusPage);
    statusLayout->addWidget(m_sftpSpinner, 0, Qt::AlignHCenter);
    statusLayout->addSpacing(12);
    m_sftpStatus = new QLabel(m_sftpStatusPage);
    m_sftpStatus->setAlignment(Qt::AlignCenter);
    m_sftpStatus->setWordWrap(true);
    m_sftpStatus->setTextFormat(Qt::PlainText);
    statusLayout->addWidget(m_sftpStatus);
    statusLayout->addStretch(1);
    m_sftpStack->addWidget(m_sftpStatusPage);
    sftpLayout->addWidget(m_sftpStack);
    m_pages->addWidget(m_sftpPage);
    layout->addWidget(m_pages, 1);
}

void HostSessionPanel::setCurrentTab(int tab) {
    if (tab == m_currentTab)
        return;
    m_currentTab = tab;
    m_pages->setCurrentIndex(tab);
    if (tab == sftpTab) {
        // m_chips is reset on entering the SFTP page, where the terminal chips are not shown.
        m_chips.reset();
        // A failed opening stays failed until the tab is chosen anew.
        QTimer::singleShot(0, this, [this] {
            if (!m_disposed)
                ensureSftp();
        });
    } else {
        // Focus moves to the view one turn of the event loop later, after the page switch has been
        // processed.
        QTimer::singleShot(0, this, [this] {
            if (!m_disposed)
                m_view->setFocus();
        });
    }
    redraw();
}

void HostSessionPanel::recolour() {
    m_view->setColors(m_settings.colors());
    QPalette palette = m_terminalStack->palette();
    QColor background = QColor::fromRgba(m_settings.colors().background());
    // The scheme's background is forced opaque for the stack behind the view, so the terminal area
    // never shows through to what lies behind the panel.
    background.setAlpha(255);
    palette.setColor(QPalette::Window, background);
    m_terminalStack->setPalette(palette);
    m_terminalStack->update();
}

// ---- the controller's events ----------------------------------------------------------

void HostSessionPanel::onShellOpened() {
    if (m_disposed)
        return;
    m_shellOpen = true;
    m_view->setReadOnly(false);
    redraw();
    // If the SFTP tab is already current, its opening starts now that the shell is open.
    if (m_currentTab == sftpTab)
        ensureSftp();
    QTimer::singleShot(0, this, [this] {
        if (!m_disposed)
            m_view->setFocus();
    });
}

void HostSessionPanel::reconnect() {
    if (!m_disposed)
        m_controller->reconnect();
}

void HostSessionPanel::onReconnecting() {
    if (m_disposed)
        return;
    // Incrementing m_attempt invalidates every open dialog's callback, since each compares the
    // attempt it captured. Clearing the review flag lets a new refusal offer the review again.
    ++m_attempt;
    m_hostKeyReviewed = false;
    // The browser works on the old attempt's client, which goes now.
    delete m_browser;
    m_browser = nullptr;
    // The terminal stays read-only until onShellOpened makes it writable again.
    m_shellOpen = false;
    m_view->setReadOnly(true);
    m_chips.reset();
    redraw();
}

void HostSessionPanel::updateEndBar() {
    // ended comes from the controller's canReconnect. The review button additionally needs a
    // changed host key that has not been reviewed in this attempt.
    const bool ended = m_controller->canReconnect();
    m_reviewHostKeyButton->setVisible(ended && m_controller->changedHostKey() && !m_hostKeyReviewed);
    // The review button is updated even when the bar's visibility is already right. When the bar
    // hides while Reconnect has focus, focus goes to the terminal so it is not left on a hidden
    // button.
    if (m_endBar->isVisibleTo(this) == ended)
        return;
    const bool hadFocus = m_reconnectButton->hasFocus();
    m_endBar->setVisible(ended);
    if (hadFocus && !ended)
        m_view->setFocus();
}

void HostSessionPanel::onSftpChanged() {
    if (m_disposed)
        return;
    // The browser is created once per attempt, the first time a client exists. It uses the dialogs
    // set through setFileDialogs, or one static QtFileDialogs shared by all panels.
    if (SftpClient* client = m_controller->sftpClient(); client && !m_browser) {
        static QtFileDialogs platformDialogs;
        m_browser = new SftpBrowser(client, m_fileDialogs ? *m_fileDialogs : platformDialogs, m_sftpStack);
        m_sftpStack->addWidget(m_browser);
        // The pending path is taken and cleared in one step, so it is opened only once.
        if (const auto path = std::exchange(m_pendingRemotePath, std::nullopt))
            m_browser->state().openRemoteAt(*path);
    } else if (client) {
        // A new client after the old one's channel was lost (the same one changes nothing).
        m_browser->setClient(client);
    }
    redraw();
}

void HostSessionPanel::openSftpAt(const std::optional<QString>& remotePath) {
    // A path asked for before the browser exists is kept and opened by onSftpChanged, and a later
    // request replaces it. A call without a path leaves any pending one in place.
    if (remotePath && m_browser)
        m_browser->state().openRemoteAt(*remotePath);
    else if (remotePath)
        m_pendingRemotePath = remotePath;
    setCurrentTab(sftpTab);
}

void HostSessionPanel::showNotice(const QString& text) {
    emit notice(text);
    NoticeBar::notify(this, text);
}

void HostSessionPanel::writeToTerminal(const QByteArray& bytes) {
    // The emulator decodes UTF-8 across chunks, so a character split between two packets
    // arrives whole; malformed bytes become U+FFFD.
    m_view->write(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

// ---- keys, clipboard and chips ----------------------------------------------------------

bool HostSessionPanel::onTerminalKeyEvent(QKeyEvent* event) {
    // Only a fresh Insert press is handled here. Repeats and every other key return false and go
    // on to the view as usual.
    if (event->type() != QEvent::KeyPress || event->isAutoRepeat() || event->key() != Qt::Key_Insert)
        return false;
    const bool ctrl = event->modifiers().testFlag(Qt::ControlModifier);
    const bool shift = event->modifiers().testFlag(Qt::ShiftModifier);
    // Ctrl+Insert copies only when a selection exists, and otherwise passes on. Shift+Insert is
    // consumed even when the clipboard is empty. Both modifiers together pass on.
    if (ctrl && !shift) {
        const QString text = selectedText();
        if (!m_terminal.screen().selection())
            return false;
        QGuiApplication::clipboard()->setText(text);
        return true;
    }
    if (shift && !ctrl) {
        const QString text = QGuiApplication::clipboard()->text();
        if (!text.isEmpty() && !m_disposed) {
            m_terminal.paste(text.toStdString());
            m_terminal.screen().clearSelection();
            m_view->scheduleRepaint();
        }
        return true;
    }
    return false;
}

QString HostSessionPanel::selectedText() const {
    return QString::fromStdString(m_terminal.screen().selectedText());
}

void HostSessionPanel::copyTerminalSelection() {
    const auto& selection = m_terminal.screen().selection();
    const QString text = selectedText();
    if (!selection || selection->isCollapsed() || text.isEmpty())
        return;
    QGuiApplication::clipboard()->setText(text);
    if (m_disposed)
        return;
    // Clearing the selection removes the Copy chip on the redraw, because its position needs a
    // selection. The Paste chip is hidden explicitly.
    m_terminal.screen().clearSelection();
    m_chips.hidePasteChip();
    m_view->scheduleRepaint();
    redraw();
}

void HostSessionPanel::pasteClipboardAction() {
    const QString text = QGuiApplication::clipboard()->text();
    if (m_disposed || text.isEmpty())
        return;
    // Focus goes back to the view first, since clicking the chip moved focus to the button.
    m_view->setFocus();
    m_terminal.paste(text.toStdString());
    m_terminal.screen().clearSelection();
    m_chips.hidePasteChip();
    m_view->scheduleRepaint();
    redraw();
}

bool HostSessionPanel::pasteIntoShell(const QString& text, bool thenEnter) {
    // Returns false unless a shell is open and the view accepts input, so nothing is pasted into
    // an ended or reconnecting session.
    if (m_disposed || !m_shellOpen || m_view->isReadOnly())
        return false;
    m_terminal.paste(text.toStdString());
    if (thenEnter) // after the closing bracket, so that the shell runs what was pasted
        m_terminal.keyInput(terminal::TerminalKey::Enter, 0);
    m_terminal.screen().clearSelection();
    m_chips.hidePasteChip();
    // The view scrolls to the bottom so the pasted line is visible.
    m_view->scrollToBottom();
    m_view->scheduleRepaint();
    redraw();
    return true;
}

void HostSessionPanel::onTerminalPointerDown(const QPointF& stackPosition, Qt::MouseButtons buttons) {
    // m_chips decides from the shell state, whether the left button alone is down, the press
    // position and the panel clock's elapsed milliseconds. Only two of its outcomes need work
    // here.
    const auto press =
        m_chips.onPointerDown(m_shellOpen, buttons == Qt::LeftButton, stackPosition, m_clock.elapsed());
    if (press == SessionChips::Press::chipHidden)
        redraw();
    else if (press == SessionChips::Press::doubleClick)
        handleDoubleClickForPaste();
}

void HostSessionPanel::handleDoubleClickForPaste() {
    redraw();
    // The word selection is checked again after each delay in chips::kWordChecksMs.
    // clearIfWordSelected hides the Paste chip once m_chips finds selected text.
    for (int delay : chips::kWordChecksMs)
        QTimer::singleShot(delay, this, &HostSessionPanel::clearIfWordSelected);
}

void HostSessionPanel::clearIfWordSelected() {
    // Once the chip is hidden or the panel is disposed, the remaining checks do nothing.
    if (m_disposed || !m_chips.pasteChipVisible())
        return;
    if (m_chips.hidePasteChipIfSelected(selectedText()))
        redraw();
}

void HostSessionPanel::onTerminalViewportChanged() {
    if (m_disposed)
        return;
    m_chips.hidePasteChipIfSelected(selectedText());
    redraw();
}

std::optional<QPointF> HostSessionPanel::copyChipPositionInStack() const {
    const auto& selection = m_terminal.screen().selection();
    if (!selection || selection->isCollapsed() || selectedText().isEmpty())
        return std::nullopt;
    // No position is given while the stack has no width yet, for example before its first layout.
    if (!m_view || m_terminalStack->width() <= 0)
        return std::nullopt;
    // The selection is normalized, so a selection dragged upward still places the chip at its
    // start. The point is then mapped from the viewport into stack coordinates, where the chips
    // live.
    const auto start = selection->normalized().start;
    const QPointF cell = m_view->cellTopLeft(start);
    const QPointF inView = SessionChips::copyChipPoint(cell, m_view->lineHeight());
    return m_view->viewport()->mapTo(m_terminalStack, inView.toPoint());
}

std::optional<QPointF> HostSessionPanel::pasteChipPositionInStack() const {
    // The Paste chip's position depends on whether the Copy chip is shown.
    return m_chips.pasteChipPosition(copyChipPositionInStack().has_value(), QSizeF(m_terminalStack->size()));
}

void HostSessionPanel::redraw() {
    m_terminalTabChip->setSelected(m_currentTab == terminalTab);
    m_sftpTabChip->setSelected(m_currentTab == sftpTab);

    const qreal stackWidth = m_terminalStack->width();
    const auto copyAt = copyChipPositionInStack();
    // Each chip is shown only when it has a position, moved there with its left edge taken from
    // SessionChips::chipLeft, and then raised above the view, which shares the same parent.
    m_copyChip->setVisible(copyAt.has_value());
    if (copyAt)
        m_copyChip->move(QPointF(SessionChips::chipLeft(copyAt->x(), stackWidth), copyAt->y()).toPoint());
    const auto pasteAt = pasteChipPositionInStack();
    m_pasteChip->setVisible(pasteAt.has_value());
    if (pasteAt)
        m_pasteChip->move(QPointF(SessionChips::chipLeft(pasteAt->x(), stackWidth), pasteAt->y()).toPoint());
    m_copyChip->raise();
    m_pasteChip->raise();

    redrawSftpPage();
}

// The SFTP page shows the first row that matches: waiting for the connection, idle (which
// starts the opening after this frame), opening, the browser, or the error.
void HostSessionPanel::redrawSftpPage() {
    const std::optional<QString>& sftpError = m_controller->sftpError();
    const bool opening = m_controller->sftpOpening();
    // A browser wins over every status unless SFTP has an error, which shows the status page even
    // while a browser exists.
    if (m_browser && !sftpError) {
        m_sftpStack->setCurrentWidget(m_browser);
        return;
    }
    QString text;
    bool spinner = false;
    bool error = false;
    // There is no session and no connection error yet, so the first row applies.
    if (!m_controller->session() && !m_controller->connectionError()) {
        text = QStringLiteral("Waiting for SSH connection…");
    } else if (!m_controller->sftpClient() && !opening && !sftpError) {
        // Idle: the opening is started from a zero-delay timer, after this frame, so redraw does
        // not open anything itself.
        spinner = true;
        text = QStringLiteral("Starting SFTP…");
        QTimer::singleShot(0, this, [this] {
            if (!m_disposed)
                ensureSftp();
        });
    } else if (opening && !m_controller->sftpClient()) {
        spinner = true;
        text = QStringLiteral("Opening SFTP…");
    } else if (sftpError) {
        error = true;
        text = QStringLiteral("SFTP could not be opened.\n\n") + *sftpError;
    }
    m_sftpStack->setCurrentWidget(m_sftpStatusPage);
    // The panel redraws often (every scroll of the terminal): touch the label only when
    // something changed, since a new style sheet re-polishes the widget.
    if (m_sftpStatusText != text || m_sftpStatus->styleSheet().isEmpty()) {
        // An empty style sheet means the label was never styled, so the first call sets it up even
        // when the text is empty. The error text is HTML-escaped and its newlines become breaks.
        m_sftpStatusText = text;
        if (error) {
            // Rich text only for the line height; the server's words are escaped.
            m_sftpStatus->setTextFormat(Qt::RichText);
            m_sftpStatus->setText(QStringLiteral("<div style=\"line-height: 140%;\">") +
                                  text.toHtmlEscaped().replace(u'\n', QStringLiteral("<br>")) +
                                  QStringLiteral("</div>"));
            m_sftpStatus->setStyleSheet(QStringLiteral("color: #E5E7EB; font-size: 14px;"));
        } else {
            m_sftpStatus->setTextFormat(Qt::PlainText);
            m_sftpStatus->setText(text);
            m_sftpStatus->setStyleSheet(
                QStringLiteral("color: %1; font-size: 14px;").arg(QColor::fromRgba(colors::muted).name()));
        }
    }
    // The spinner's visibility, like the label, changes only when it differs.
    if (m_sftpSpinner->isVisibleTo(m_sftpStatusPage) != spinner)
        m_sftpSpinner->setVisible(spinner);
}

QString HostSessionPanel::sftpStatusText() const {
    // Empty while the browser is shown, so callers see only status texts.
    return m_sftpStack->currentWidget() == m_sftpStatusPage ? m_sftpStatusText : QString();
}

bool HostSessionPanel::eventFilter(QObject* watched, QEvent* event) {
    if (!m_view) // being released
        return QWidget::eventFilter(watched, event);
    if (watched == m_view && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Only when the controller can reconnect; otherwise Ctrl+Shift+R goes on to the view like
        // any other key.
        if (key->key() == Qt::Key_R && key->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier) &&
            m_controller->canReconnect()) {
            reconnect();
            return true;
        }
    }
    // On a stack resize the view fills the stack and the chips are placed again. Presses on the
    // viewport are reported in stack coordinates and still reach the view.
    if (watched == m_terminalStack && event->type() == QEvent::Resize) {
        m_view->setGeometry(m_terminalStack->rect());
        redraw();
    } else if (watched == m_view->viewport() &&
               (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)) {
        // A window delivers the second press of a double click as a double-click event.
        auto* mouse = static_cast<QMouseEvent*>(event);
        onTerminalPointerDown(m_view->viewport()->mapTo(m_terminalStack, mouse->position().toPoint()),
                              mouse->buttons());
    }
    return QWidget::eventFilter(watched, event);
}

void HostSessionPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Showing the panel with the terminal tab current gives the view focus, so typing goes to the
    // terminal.
    if (m_currentTab == terminalTab)
        m_view->setFocus();
}

} // namespace corvane
