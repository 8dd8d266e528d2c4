#pragma once
// The panel of one session tab: the view of its SessionController, which owns the
// connection. It shows the shell in a terminal and an SFTP page over the same connection,
// asks the controller's questions (the host key of a first contact, the server's password
// and keyboard-interactive prompts, a key file's passphrase) and forwards keys and
// sizes. Its identity is the tab id; it stays alive while hidden, so the connection, the
// scroll-back and the SFTP page survive switching tabs, hosts and pages. Once the session
// failed or ended, a bar under the terminal offers "Reconnect" (also Ctrl+Shift+R in the
// tab): a fresh attempt of the controller in the same tab, the terminal's contents kept; when
// the host key changed, it also offers "Review host key…" (see HostKeyReviewDialog). The
// state reaches the callback given at construction, `disconnected` when the panel is
// released. Ctrl+Shift+S in the terminal asks the window for the snippet picker.
#include "models/host_profile.h"
#include "models/host_session_state.h"
#include "session/session_controller.h"
#include "terminal/shell_paste_normalizing_terminal.h"
#include "widgets/session/session_chips.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class QKeyEvent;
class QLabel;
class QPushButton;
class QStackedWidget;

namespace corvane {

namespace terminal {
class TerminalView;
}
class FileDialogs;
class HostStore;
class KnownHostsList;
class ProgressSpinner;
class SessionModeTabChip;
class SftpBrowser;
class SftpClient;
class SshSession;
class TerminalSettings;
struct HostKeyInfo;

// The in-window question for a host key seen for the first time: names host, port, key
// type and SHA256 fingerprint; "Trust" answers true, "Cancel" false.
void showHostKeyDialog(QWidget* over, const HostKeyInfo& info, std::function<void(bool)> answer);

class HostSessionPanel : public QWidget {
    Q_OBJECT
public:
    using StateCallback = std::function<void(HostSessionState)>;
    // Asks the user whether to trust a host key seen for the first time; the answer comes
    // back through the callback (true: trust).
    using HostKeyPrompt = std::function<void(QWidget* panel, const HostKeyInfo&, std::function<void(bool)>)>;

    enum Tab { terminalTab = 0, sftpTab = 1 };

    HostSessionPanel(QString tabId, HostProfile profile, HostStore& store, TerminalSettings& settings,
                     StateCallback onSessionStateChanged, QWidget* parent = nullptr);
    ~HostSessionPanel() override;

    const QString& tabId() const { return m_tabId; }
    const HostProfile& profile() const { return m_controller->profile(); }
    // The home screen hands the latest profile over at every redraw; only connect reads it.
    void setProfile(const HostProfile& profile) { m_controller->setProfile(profile); }

    // Where keys of first contact are confirmed; the default shows a dialog in the window.
    void setHostKeyPrompt(HostKeyPrompt prompt) { m_hostKeyPrompt = std::move(prompt); }
    // The file dialogs the SFTP browser uses; the default is the platform's own.
    void setFileDialogs(FileDialogs* dialogs);
    // Files of recorded host keys, for tests; empty means the defaults.
    void setKnownHostsFiles(QString corvaneFile, QString userFile);

    // ---- input (Part of the panel's key and clipboard handling) ----
    bool onTerminalKeyEvent(QKeyEvent* event);
    void copyTerminalSelection();
    void pasteClipboardAction();
    // Sends `text` to the shell as a paste (normalised, bracketed when the program asked for
    // it), then Enter when `thenEnter`; false while the shell takes no input.
    bool pasteIntoShell(const QString& text, bool thenEnter);

    // Panels connect by themselves once shown (after their first frame); the screens gallery
    // turns that off and drives panels itself.
    static void setAutoConnect(bool enabled);
    // Starts the first connection attempt now (once; later calls do nothing).
    void startConnecting() { m_controller->start(); }
    // A fresh connection once the session failed or ended (the Reconnect button and
    // Ctrl+Shift+R); does nothing otherwise.
    void reconnect();
    // Gallery only: behaves as if the shell were open (keys and chips live) with no
    // connection behind it.
    void previewAsConnected();
    // Re-places the chips after the selection was changed from outside the view.
    void refreshOverlays() { redraw(); }

    // ---- state for tests and the gallery ----
    terminal::ShellPasteNormalizingTerminal& terminal() { return m_terminal; }
    terminal::TerminalView* terminalView() const { return m_view; }
    bool hasShell() const { return m_shellOpen; }
    int currentTab() const { return m_currentTab; }
    void setCurrentTab(int tab);
    const SessionChips& chips() const { return m_chips; }
    std::optional<QPointF> copyChipPositionInStack() const;
    std::optional<QPointF> pasteChipPositionInStack() const;
    QPushButton* copyChip() const { return m_copyChip; }
    QPushButton* pasteChip() const { return m_pasteChip; }
    // Shown while the session can be reconnected.
    QPushButton* reconnectButton() const { return m_reconnectButton; }
    // Shown beside it when the attempt was refused because the host key changed, until the
    // new key was recorded through the review.
    QPushButton* reviewHostKeyButton() const { return m_reviewHostKeyButton; }
    // Opens the review of the changed host key (the "Review host key…" button).
    void reviewHostKey();
    QWidget* sftpPage() const { return m_sftpPage; }
    // The SFTP page's status text while no browser is shown (empty once it is).
    QString sftpStatusText() const;
    SftpClient* sftpClient() const { return m_controller->sftpClient(); }
    SftpBrowser* sftpBrowser() const { return m_browser; }
    const std::optional<QString>& sftpError() const { return m_controller->sftpError(); }
    bool sftpOpening() const { return m_controller->sftpOpening(); }

    // Opens the SFTP channel on the connection once; safe to call at any time. A failed
    // attempt does not block a new one.
    void ensureSftp() { m_controller->ensureSftp(); }
    // Shows the SFTP page, with its server pane at `remotePath` when given (absolute, or below the login
    // folder); the folder opens as soon as the browser exists.
    void openSftpAt(const std::optional<QString>& remotePath);
    SshSession* session() const { return m_controller->session(); }
    SessionController* controller() const { return m_controller; }

signals:
    // A notice for the window's notice bar (texts as the user sees them).
    void notice(const QString& text);
    // Ctrl+Shift+S in the terminal: the window offers its saved snippets.
    void snippetPickerRequested();
    // The terminal rang the bell (already rate-limited by the view); shown, never sounded.
    void bell();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void connectController();
    void onShellOpened();
    void onReconnecting();
    void updateEndBar();
    void onSftpChanged();
    void showNotice(const QString& text);
    void writeToTerminal(const QByteArray& bytes);
    void onTerminalViewportChanged();
    void onTerminalPointerDown(const QPointF& stackPosition, Qt::MouseButtons buttons);
    void handleDoubleClickForPaste();
    void clearIfWordSelected();
    void recolour();
    void redraw();
    void redrawSftpPage();
    void buildLayout();
    QString selectedText() const;

    QString m_tabId;
    TerminalSettings& m_settings;
    StateCallback m_onSessionStateChanged;
    HostKeyPrompt m_hostKeyPrompt;
    SessionController* m_controller = nullptr;

    terminal::ShellPasteNormalizingTerminal m_terminal;
    terminal::TerminalView* m_view = nullptr;
    QWidget* m_terminalStack = nullptr;
    QPushButton* m_copyChip = nullptr;
    QPushButton* m_pasteChip = nullptr;
    QWidget* m_endBar = nullptr; // under the terminal once the session failed or ended
    QPushButton* m_reconnectButton = nullptr;
    QPushButton* m_reviewHostKeyButton = nullptr;
    bool m_hostKeyReviewed = false;                 // the offered key of this attempt was recorded
    QString m_knownHostsFile, m_userKnownHostsFile; // empty: the defaults
    std::unique_ptr<KnownHostsList> m_knownHosts;   // read by the review
    int m_attempt = 0;                              // answers to questions of an earlier attempt are dropped
    QStackedWidget* m_pages = nullptr;
    QWidget* m_sftpPage = nullptr;
    QStackedWidget* m_sftpStack = nullptr; // status, or the browser
    QWidget* m_sftpStatusPage = nullptr;
    ProgressSpinner* m_sftpSpinner = nullptr;
    QLabel* m_sftpStatus = nullptr;
    QString m_sftpStatusText; // what m_sftpStatus shows, as plain text
    FileDialogs* m_fileDialogs = nullptr;
    SessionModeTabChip* m_terminalTabChip = nullptr;
    SessionModeTabChip* m_sftpTabChip = nullptr;
    int m_currentTab = terminalTab;

    SftpBrowser* m_browser = nullptr;
    std::optional<QString> m_pendingRemotePath; // for the browser once it exists
    bool m_shellOpen = false;                   // keys and chips live (also in the gallery's preview)
    bool m_disposed = false;
    SessionChips m_chips;
    QElapsedTimer m_clock;
};

} // namespace corvane
