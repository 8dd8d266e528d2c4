#include "widgets/session/host_session_panel.h"

#include "platform/ui/file_dialogs.h"
#include "services/host_store.h"
#include "services/terminal_settings.h"
#include "ssh/private_keys.h"
#include "ssh/sftp_client.h"
#include "ssh/ssh_session.h"
#include "terminal/terminal_view.h"
#include "theme/colors.h"
#include "theme/icons.h"
#include "widgets/common/bottom_sheet.h"
#include "widgets/common/notice_bar.h"
#include "widgets/common/progress_spinner.h"
#include "widgets/session/session_mode_tab_chip.h"
#include "files/sftp_async.h"
#include "widgets/files/sftp_browser.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLoggingCategory>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

// Debug output is off unless enabled, e.g. QT_LOGGING_RULES="corvane.session.debug=true".
Q_LOGGING_CATEGORY(lcSession, "corvane.session", QtInfoMsg)

namespace corvane {

namespace {

constexpr int kStartupDelayMs = 500;
const QString kUtf8Locale = QStringLiteral("C.UTF-8");

QPushButton* makeChip(const QString& iconName, const QString& label, QWidget* parent) {
    auto* chip = new QPushButton(icon(iconName, QColor::fromRgba(colors::onAccent), 16), label, parent);
    chip->setAccessibleName(label);
    chip->setCursor(Qt::PointingHandCursor);
    chip->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 8px;"
                                       " padding: 5px 10px; font-size: 13px; font-weight: 600; }")
                            .arg(QColor::fromRgba(colors::accent).name(), QColor::fromRgba(colors::onAccent).name()));
    chip->adjustSize();
    chip->hide();
    return chip;
}

// The environment requested for the shell: the host's own variables, then a UTF-8 locale
// for whatever of LANG and LC_ALL the user did not set.
EnvironmentVars shellEnvironment(const HostProfile& profile) {
    EnvironmentVars env = profile.environment();
    if (!profile.preferUtf8Locale())
        return env;
    auto has = [&](const QString& key) {
        return std::any_of(env.cbegin(), env.cend(), [&](const auto& pair) { return pair.first == key; });
    };
    if (!has(QStringLiteral("LANG")))
        env.append({QStringLiteral("LANG"), kUtf8Locale});
    if (!has(QStringLiteral("LC_ALL")))
        env.append({QStringLiteral("LC_ALL"), kUtf8Locale});
    return env;
}

bool s_autoConnect = true;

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
    const QString hostPort = info.port == 22 ? info.host : QStringLiteral("[%1]:%2").arg(info.host).arg(info.port);
    auto* text = new QLabel(QStringLiteral("This is the first connection to %1 (port %2). Check that the server's "
                                           "key is the one you expect before trusting it.")
                                .arg(info.host.toHtmlEscaped())
                                .arg(info.port),
                            body);
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* fingerprint = new QLabel(QStringLiteral("%1 %2 %3 (%4)")
                                       .arg(info.bits > 0 ? QString::number(info.bits) : QString(), info.fingerprint,
                                            hostPort, info.keyType)
                                       .trimmed(),
                                   body);
    fingerprint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    fingerprint->setWordWrap(true);
    fingerprint->setAccessibleName(QStringLiteral("Key fingerprint"));
    fingerprint->setStyleSheet(QStringLiteral("font-family: monospace; color: %1;").arg(QColor::fromRgba(colors::muted).name()));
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
    QObject::connect(cancel, &QPushButton::clicked, layer, [layer] { layer->finish(ModalLayer::kDismissed); });
    QObject::connect(trust, &QPushButton::clicked, layer, [layer] { layer->finish(ModalLayer::kAccepted); });
    auto answered = std::make_shared<bool>(false);
    QObject::connect(layer, &ModalLayer::finished, layer, [answer, answered](int result) {
        if (*answered)
            return;
        *answered = true;
        answer(result == ModalLayer::kAccepted);
    });
    layer->open();
}

HostSessionPanel::HostSessionPanel(QString tabId, HostProfile profile, HostStore& store, TerminalSettings& settings,
                                   StateCallback onSessionStateChanged, QWidget* parent)
    : QWidget(parent), m_tabId(std::move(tabId)), m_profile(std::move(profile)), m_store(store), m_settings(settings),
      m_onSessionStateChanged(std::move(onSessionStateChanged)), m_hostKeyPrompt(showHostKeyDialog),
      m_terminal(80, 24) {
    setObjectName(QStringLiteral("HostSessionPanel"));
    m_clock.start();
    m_terminal.onOutput = [this](std::string_view text) { onTerminalOutput(text); };
    buildLayout();
    connect(&m_settings, &TerminalSettings::changed, this, &HostSessionPanel::recolour);
    recolour();
    redraw();
    // The one connection attempt starts once the panel's first frame is out.
    if (s_autoConnect)
        QTimer::singleShot(0, this, &HostSessionPanel::connectSession);
}

void HostSessionPanel::setAutoConnect(bool enabled) {
    s_autoConnect = enabled;
}

void HostSessionPanel::previewAsConnected() {
    m_shellOpen = true;
    m_view->setReadOnly(false);
    redraw();
}

HostSessionPanel::~HostSessionPanel() {
    // Release in order: report, then the shell and the connection (the session closes its
    // shell before the connection), then the view.
    if (m_onSessionStateChanged)
        m_onSessionStateChanged(HostSessionState::disconnected);
    m_disposed = true;
    *m_alive = false;
    // The browser goes first (it stops its folder watch and timers), then the SFTP client,
    // then the session, which closes its shell before the connection.
    delete m_browser;
    m_browser = nullptr;
    if (m_sftp)
        m_sftp->close();
    delete m_sftp;
    m_sftp = nullptr;
    delete m_session;
    m_session = nullptr;
}

void HostSessionPanel::setFileDialogs(FileDialogs* dialogs) {
    m_fileDialogs = dialogs;
}

void HostSessionPanel::setKnownHostsFiles(QString corvaneFile, QString userFile) {
    m_knownHostsFile = std::move(corvaneFile);
    m_userKnownHostsFile = std::move(userFile);
}

void HostSessionPanel::buildLayout() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* strip = new QWidget(this);
    strip->setObjectName(QStringLiteral("SessionModeStrip"));
    strip->setAttribute(Qt::WA_StyledBackground, true);
    strip->setStyleSheet(QStringLiteral("QWidget#SessionModeStrip { background: %1; border-bottom: 1px solid %2; }")
                             .arg(QColor::fromRgba(colors::surface).name(), QColor(0, 0, 0, 90).name(QColor::HexArgb)));
    auto* stripLayout = new QHBoxLayout(strip);
    stripLayout->setContentsMargins(10, 6, 10, 6);
    stripLayout->setSpacing(8);
    m_terminalTabChip = new SessionModeTabChip(QStringLiteral("terminal_rounded"), QStringLiteral("Terminal"), strip);
    m_sftpTabChip = new SessionModeTabChip(QStringLiteral("folder_open_rounded"), QStringLiteral("SFTP"), strip);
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
    auto shortcuts = m_view->standardShortcuts();
    shortcuts.push_back({QKeyCombination(Qt::ControlModifier, Qt::Key_Insert), [this] { m_view->copySelection(); }});
    shortcuts.push_back({QKeyCombination(Qt::ShiftModifier, Qt::Key_Insert), [this] { m_view->pasteFromClipboard(); }});
    m_view->setShortcuts(std::move(shortcuts));
    connect(m_view, &terminal::TerminalView::sizeChanged, this, [this](int columns, int rows, int pw, int ph) {
        if (m_session && m_shellOpen)
            m_session->resize(columns, rows, pw, ph);
    });
    connect(m_view, &terminal::TerminalView::viewportChanged, this, &HostSessionPanel::onTerminalViewportChanged);
    m_view->viewport()->installEventFilter(this); // observes presses without consuming them
    m_terminalStack->installEventFilter(this);
    m_copyChip = makeChip(QStringLiteral("content_copy_rounded"), QStringLiteral("Copy"), m_terminalStack);
    m_pasteChip = makeChip(QStringLiteral("content_paste_rounded"), QStringLiteral("Paste"), m_terminalStack);
    connect(m_copyChip, &QPushButton::clicked, this, &HostSessionPanel::copyTerminalSelection);
    connect(m_pasteChip, &QPushButton::clicked, this, &HostSessionPanel::pasteClipboardAction);
    m_pages->addWidget(m_terminalStack);

    // SFTP page.
    m_sftpPage = new QWidget(m_pages);
    m_sftpPage->setObjectName(QStringLiteral("SftpPage"));
    m_sftpPage->setAutoFillBackground(true);
    QPalette sftpPalette = m_sftpPage->palette();
    sftpPalette.setColor(QPalette::Window, QColor::fromRgba(colors::windowBackground));
    m_sftpPage->setPalette(sftpPalette);
    auto* sftpLayout = new QVBoxLayout(m_sftpPage);
    sftpLayout->setContentsMargins(0, 0, 0, 0);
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
        m_chips.reset();
        // A failed opening stays failed until the tab is chosen anew.
        QTimer::singleShot(0, this, [this] {
            if (!m_disposed)
                ensureSftp();
        });
    } else {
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
    background.setAlpha(255);
    palette.setColor(QPalette::Window, background);
    m_terminalStack->setPalette(palette);
    m_terminalStack->update();
}

// ---- connection -----------------------------------------------------------------------

void HostSessionPanel::connectSession() {
    if (m_connectStarted || m_disposed)
        return;
    m_connectStarted = true;
    notifySession(HostSessionState::connecting);
    const HostProfile profile = m_profile;
    // The waits below may outlive the panel (its tab closed meanwhile). Their continuations
    // run on the UI thread through the application object and check the panel's liveness
    // token before touching it.
    QObject* ui = QCoreApplication::instance();
    const std::weak_ptr<bool> alive = m_alive;
    auto fail = [this, alive](const std::exception& error) {
        if (alive.lock())
            failConnection(QString::fromUtf8(error.what()));
    };

    if (profile.authKind() == AuthKind::password) {
        m_store.readPassword(profile.id())
            .then(ui,
                  [this, alive](const std::optional<QString>& password) {
                      if (alive.lock())
                          startSession(password, {});
                  })
            .onFailed(ui, fail);
        return;
    }
    const QString keyPath = profile.privateKeyPath().value_or(QString());
    if (keyPath.isEmpty()) {
        startSession(std::nullopt, {});
        return;
    }
    m_store.readKeyPassphrase(profile.id())
        .then(ui,
              [keyPath](const std::optional<QString>& passphrase) {
                  QFile file(keyPath);
                  if (!file.open(QIODevice::ReadOnly))
                      throw SshError(QStringLiteral("Cannot open key file %1: %2").arg(keyPath, file.errorString()));
                  return parsePrivateKeysAsync(QString::fromUtf8(file.readAll()), passphrase);
              })
        .unwrap()
        .then(ui,
              [this, alive](const std::vector<PrivateKey>& keys) {
                  if (alive.lock())
                      startSession(std::nullopt, keys);
              })
        .onFailed(ui, fail);
}

void HostSessionPanel::startSession(std::optional<QString> password, std::vector<PrivateKey> keys) {
    if (m_disposed)
        return;
    const HostProfile& p = m_profile;
    writeToTerminal(QStringLiteral("\033[91mConnecting to %1@%2:%3...\033[0m\r\n")
                        .arg(p.username(), p.host())
                        .arg(p.port())
                        .toUtf8());

    SshConnectParams params;
    params.host = p.host();
    params.port = p.port();
    params.username = p.username();
    params.password = std::move(password);
    params.agentForwarding = p.agentForwarding() && !keys.empty();
    const bool keysLoaded = !keys.empty();
    params.identities = std::move(keys);
    params.environment = shellEnvironment(p);
    params.columns = m_terminal.columns();
    params.rows = m_terminal.rows();
    params.knownHostsPath = m_knownHostsFile;
    params.userKnownHostsPath = m_userKnownHostsFile;

    m_session = new SshSession(this);
    connect(m_session, &SshSession::hostKeyDecisionNeeded, this, [this](const HostKeyInfo& info) {
        QPointer<SshSession> session = m_session;
        m_hostKeyPrompt(this, info, [session](bool trust) {
            if (session)
                session->answerHostKey(trust);
        });
    });
    connect(m_session, &SshSession::environmentRefused, this, [this] {
        const QString text = QStringLiteral("Server rejected environment variables — connected without them.");
        emit notice(text);
        NoticeBar::notify(this, text);
    });
    connect(m_session, &SshSession::shellOpened, this, [this, keysLoaded] {
        onShellOpened();
        showNoticesAfterConnect(keysLoaded);
    });
    connect(m_session, &SshSession::standardOutput, this, &HostSessionPanel::writeToTerminal);
    connect(m_session, &SshSession::standardError, this, &HostSessionPanel::writeToTerminal);
    connect(m_session, &SshSession::shellEnded, this, [this] {
        if (m_disposed)
            return;
        notifySession(HostSessionState::disconnected);
        writeToTerminal("\r\n\033[33m[Session closed]\033[0m\r\n");
    });
    connect(m_session, &SshSession::failed, this, &HostSessionPanel::failConnection);
    m_session->start(params);
    redraw();
}

void HostSessionPanel::onShellOpened() {
    if (m_disposed)
        return;
    m_shellOpen = true;
    m_view->setReadOnly(false);
    // The view may have been laid out while no shell existed: the pty request carried the
    // size of that moment, so bring the server up to date.
    m_session->resize(m_terminal.columns(), m_terminal.rows(), 0, 0);
    redraw();
    notifySession(HostSessionState::connected);
    scheduleStartupCommand();
    if (m_currentTab == sftpTab)
        ensureSftp();
}

void HostSessionPanel::showNoticesAfterConnect(bool keysLoaded) {
    const HostProfile profile = m_profile;
    QTimer::singleShot(0, this, [this, profile, keysLoaded] {
        if (m_disposed)
            return;
        m_view->setFocus();
        QStringList notices;
        if (!profile.proxyJump().value_or(QString()).trimmed().isEmpty())
            notices << QStringLiteral("Jump host is saved but not applied yet — direct SSH only.");
        if (!profile.proxyCommand().value_or(QString()).trimmed().isEmpty())
            notices << QStringLiteral("Proxy command is saved but not applied yet.");
        if (profile.agentForwarding() && !keysLoaded)
            notices << QStringLiteral("Agent forwarding needs a loaded private key — skipped.");
        for (const QString& text : notices) {
            emit notice(text);
            NoticeBar::notify(this, text);
        }
    });
}

void HostSessionPanel::scheduleStartupCommand() {
    const QString command = m_profile.startupCommand().value_or(QString()).trimmed();
    if (command.isEmpty())
        return;
    QPointer<SshSession> shell = m_session;
    QTimer::singleShot(kStartupDelayMs, this, [this, shell, command] {
        // Straight to the shell: not through the emulator or the paste normalisation.
        if (!m_disposed && shell && shell == m_session)
            shell->write((command + QLatin1Char('\n')).toUtf8());
    });
}

void HostSessionPanel::failConnection(const QString& error) {
    // The error texts of the connection never hold a secret.
    qCDebug(lcSession).noquote() << "connection to" << m_profile.host() << "failed:" << error;
    if (m_disposed)
        return;
    notifySession(HostSessionState::failed);
    writeToTerminal((QStringLiteral("\r\n\033[31mConnection failed: ") + error + QStringLiteral("\033[0m\r\n")).toUtf8());
    redraw();
}

void HostSessionPanel::notifySession(HostSessionState state) {
    if (!m_disposed && m_onSessionStateChanged)
        m_onSessionStateChanged(state);
}

void HostSessionPanel::writeToTerminal(const QByteArray& bytes) {
    // The emulator decodes UTF-8 across chunks, so a character split between two packets
    // arrives whole; malformed bytes become U+FFFD.
    m_view->write(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
}

void HostSessionPanel::onTerminalOutput(std::string_view text) {
    // Keys typed after the shell ended go to the ended channel, which drops them.
    if (!m_session || !m_shellOpen)
        return;
    m_session->write(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
}

// ---- keys, clipboard and chips ----------------------------------------------------------

bool HostSessionPanel::onTerminalKeyEvent(QKeyEvent* event) {
    if (event->type() != QEvent::KeyPress || event->isAutoRepeat() || event->key() != Qt::Key_Insert)
        return false;
    const bool ctrl = event->modifiers().testFlag(Qt::ControlModifier);
    const bool shift = event->modifiers().testFlag(Qt::ShiftModifier);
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
    m_terminal.screen().clearSelection();
    m_chips.hidePasteChip();
    m_view->scheduleRepaint();
    redraw();
}

void HostSessionPanel::pasteClipboardAction() {
    const QString text = QGuiApplication::clipboard()->text();
    if (m_disposed || text.isEmpty())
        return;
    m_view->setFocus();
    m_terminal.paste(text.toStdString());
    m_terminal.screen().clearSelection();
    m_chips.hidePasteChip();
    m_view->scheduleRepaint();
    redraw();
}

void HostSessionPanel::onTerminalPointerDown(const QPointF& stackPosition, Qt::MouseButtons buttons) {
    const auto press = m_chips.onPointerDown(m_shellOpen, buttons == Qt::LeftButton, stackPosition, m_clock.elapsed());
    if (press == SessionChips::Press::chipHidden)
        redraw();
    else if (press == SessionChips::Press::doubleClick)
        handleDoubleClickForPaste();
}

void HostSessionPanel::handleDoubleClickForPaste() {
    redraw();
    for (int delay : chips::kWordChecksMs)
        QTimer::singleShot(delay, this, &HostSessionPanel::clearIfWordSelected);
}

void HostSessionPanel::clearIfWordSelected() {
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
    if (!m_view || m_terminalStack->width() <= 0)
        return std::nullopt;
    const auto start = selection->normalized().start;
    const QPointF cell = m_view->cellTopLeft(start);
    const QPointF inView = SessionChips::copyChipPoint(cell, m_view->lineHeight());
    return m_view->viewport()->mapTo(m_terminalStack, inView.toPoint());
}

std::optional<QPointF> HostSessionPanel::pasteChipPositionInStack() const {
    return m_chips.pasteChipPosition(copyChipPositionInStack().has_value(), QSizeF(m_terminalStack->size()));
}

void HostSessionPanel::redraw() {
    m_terminalTabChip->setSelected(m_currentTab == terminalTab);
    m_sftpTabChip->setSelected(m_currentTab == sftpTab);

    const qreal stackWidth = m_terminalStack->width();
    const auto copyAt = copyChipPositionInStack();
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
    if (m_browser && !m_sftpError) {
        m_sftpStack->setCurrentWidget(m_browser);
        return;
    }
    QString text;
    bool spinner = false;
    bool error = false;
    if (!m_session) {
        text = QStringLiteral("Waiting for SSH connection…");
    } else if (!m_sftp && !m_sftpOpening && !m_sftpError) {
        spinner = true;
        text = QStringLiteral("Starting SFTP…");
        QTimer::singleShot(0, this, [this] {
            if (!m_disposed)
                ensureSftp();
        });
    } else if (m_sftpOpening && !m_sftp) {
        spinner = true;
        text = QStringLiteral("Opening SFTP…");
    } else if (m_sftpError) {
        error = true;
        text = QStringLiteral("SFTP could not be opened.\n\n") + *m_sftpError;
    }
    m_sftpStack->setCurrentWidget(m_sftpStatusPage);
    // The panel redraws often (every scroll of the terminal): touch the label only when
    // something changed, since a new style sheet re-polishes the widget.
    if (m_sftpStatusText != text || m_sftpStatus->styleSheet().isEmpty()) {
        m_sftpStatusText = text;
        if (error) {
            // Rich text only for the line height; the server's words are escaped.
            m_sftpStatus->setTextFormat(Qt::RichText);
            m_sftpStatus->setText(QStringLiteral("<div style=\"line-height: 140%;\">")
                                  + text.toHtmlEscaped().replace(u'\n', QStringLiteral("<br>")) + QStringLiteral("</div>"));
            m_sftpStatus->setStyleSheet(QStringLiteral("color: #E5E7EB; font-size: 14px;"));
        } else {
            m_sftpStatus->setTextFormat(Qt::PlainText);
            m_sftpStatus->setText(text);
            m_sftpStatus->setStyleSheet(QStringLiteral("color: %1; font-size: 14px;").arg(QColor::fromRgba(colors::muted).name()));
        }
    }
    if (m_sftpSpinner->isVisibleTo(m_sftpStatusPage) != spinner)
        m_sftpSpinner->setVisible(spinner);
}

QString HostSessionPanel::sftpStatusText() const {
    return m_sftpStack->currentWidget() == m_sftpStatusPage ? m_sftpStatusText : QString();
}

void HostSessionPanel::ensureSftp() {
    if (m_disposed || m_sftp || m_sftpOpening || !m_session)
        return;
    m_sftpOpening = true;
    m_sftpError.reset();
    redraw();
    auto* client = new SftpClient(m_session, this);
    // Runs only while the panel lives; a panel disposed meanwhile deletes the client with it.
    whenFinished(this, client->opened(), [this, client](const QFuture<void>& opened) {
        AsyncOutcome<bool> outcome = takeVoidOutcome(opened);
        m_sftpOpening = false;
        if (outcome.value) {
            m_sftp = client;
            static QtFileDialogs platformDialogs;
            m_browser = new SftpBrowser(client, m_fileDialogs ? *m_fileDialogs : platformDialogs, m_sftpStack);
            m_sftpStack->addWidget(m_browser);
        } else {
            qCDebug(lcSession).noquote() << "SFTP for" << m_profile.host() << "could not be opened:" << outcome.error;
            m_sftpError = outcome.error;
            client->close();
            client->deleteLater();
        }
        redraw();
    });
}

bool HostSessionPanel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_terminalStack && event->type() == QEvent::Resize) {
        m_view->setGeometry(m_terminalStack->rect());
        redraw();
    } else if (watched == m_view->viewport() && event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        onTerminalPointerDown(m_view->viewport()->mapTo(m_terminalStack, mouse->position().toPoint()),
                              mouse->buttons());
    }
    return QWidget::eventFilter(watched, event);
}

void HostSessionPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (m_currentTab == terminalTab)
        m_view->setFocus();
}

} // namespace corvane
