#pragma once
// The host editor: a side sheet that slides in over the right edge of the window to
// create a new saved host or edit an existing one. The window behind is dimmed and takes
// no clicks while the sheet is open; the sheet closes by its close button or after a
// successful save. Its decisions live in HostEditorBody; this widget draws them.
#include "widgets/hosts/host_editor_body.h"

#include <QFuture>
#include <QFutureInterface>
#include <QPointer>
#include <QWidget>

#include <optional>

class QAbstractButton;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPropertyAnimation;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace corvane {

class FileDialogs;
class HostStore;
class KeyStore;

class HostEditorSheet : public QWidget {
    Q_OBJECT
    Q_PROPERTY(qreal slide READ slide WRITE setSlide)
public:
    static constexpr double kWidthFraction = 0.42;
    static constexpr int kMinWidth = 380;
    static constexpr int kMaxWidth = 480;
    static constexpr double kScrimOpacity = 0.45;
    static constexpr int kSlideMs = 200;

    // The sheet's width in a window `windowWidth` wide.
    static int sheetWidth(int windowWidth);

    // Lays the sheet over `window` (hidden until open()). The keys of `keys`, when given,
    // are offered by label beside the key file button ("Choose a saved key"); choosing one
    // puts its private key file's path in the form, as browsing for it would.
    HostEditorSheet(QWidget* window, HostStore& store, std::optional<HostProfile> existing,
                    FileDialogs& dialogs, const KeyStore* keys = nullptr);
    ~HostEditorSheet() override;

    // Shows the sheet, sliding in unless `animated` is false. The future completes once
    // the sheet has closed and slid out; the sheet then deletes itself.
    QFuture<void> open(bool animated = true);
    // Closes without saving (what the close button does). Repeated calls do nothing.
    void dismiss();
    bool isClosing() const { return m_closing; }

    HostEditorBody* body() const { return m_body; }
    QFrame* panel() const { return m_panel; }
    QToolButton* closeButton() const { return m_closeButton; }
    QPushButton* saveButton() const { return m_saveButton; }
    QPushButton* keyButton() const { return m_keyButton; }
    // Lists the saved keys; shown while there are any.
    QPushButton* savedKeysButton() const { return m_savedKeysButton; }
    // Its menu, popped up under it (not waited for) when it is pressed.
    QMenu* savedKeysMenu() const { return m_savedKeysMenu; }
    QToolButton* eyeButton() const { return m_eyeButton; }
    QLineEdit* passwordField() const { return m_password; }
    QLineEdit* keyPassphraseField() const { return m_keyPassphrase; }
    QPlainTextEdit* environmentField() const { return m_environment; }

    // 0: off beyond the right edge, window undimmed; 1: in place.
    qreal slide() const { return m_slide; }
    void setSlide(qreal slide);

signals:
    void closed();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void build();
    // The saved keys' menu, from the key store as it is now.
    void fillSavedKeys();
    void popUpSavedKeys();
    QWidget* buildHeader();
    QWidget* buildBody();
    QWidget* buildFooter();
    void refresh();
    void fitEnvironment();
    void placePanel();
    void animateTo(qreal target);
    void finishClosing();
    void showNotice(const QString& text);

    QPointer<QWidget> m_window;
    HostEditorBody* m_body;
    FileDialogs& m_dialogs;
    QFrame* m_panel = nullptr;
    qreal m_slide = 0;
    bool m_opened = false;
    bool m_closing = false;
    QFutureInterface<void> m_closedFuture;
    QPointer<QPropertyAnimation> m_animation;
    QPointer<QWidget> m_previousFocus;

    QToolButton* m_closeButton = nullptr;
    QComboBox* m_vault = nullptr;
    QComboBox* m_backspace = nullptr;
    QLineEdit* m_port = nullptr;
    QPushButton* m_passwordSegment = nullptr;
    QPushButton* m_keySegment = nullptr;
    QWidget* m_passwordGroup = nullptr;
    QWidget* m_keyGroup = nullptr;
    QLineEdit* m_password = nullptr;
    QToolButton* m_eyeButton = nullptr;
    QPushButton* m_keyButton = nullptr;
    QPushButton* m_savedKeysButton = nullptr;
    QMenu* m_savedKeysMenu = nullptr;
    const KeyStore* m_keys = nullptr;
    QLineEdit* m_keyPassphrase = nullptr;
    QAbstractButton* m_agentForwarding = nullptr;
    QAbstractButton* m_useAgentAndDefaultKeys = nullptr;
    QAbstractButton* m_utf8Locale = nullptr;
    QAbstractButton* m_mosh = nullptr;
    QPlainTextEdit* m_environment = nullptr;
    QScrollArea* m_scroll = nullptr;
    QMetaObject::Connection m_focusFollow; // scrolls the focused control into view
    QPushButton* m_saveButton = nullptr;
};

// Opens the host editor over `window` for a new host (`existing` none) or for `existing`.
// The future completes with no value once the sheet has closed, whether or not anything
// was saved.
QFuture<void> showHostEditor(QWidget* window, HostStore& store, std::optional<HostProfile> existing,
                             FileDialogs& dialogs, const KeyStore* keys = nullptr);

// The same, returning the sheet; with `animated` false it appears fully in place at once
// (screenshots, tests).
HostEditorSheet* openHostEditor(QWidget* window, HostStore& store, std::optional<HostProfile> existing,
                                FileDialogs& dialogs, bool animated = true, const KeyStore* keys = nullptr);

} // namespace corvane
