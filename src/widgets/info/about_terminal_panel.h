#pragma once
// The About page: a black make-believe terminal whose login message types itself over five
// seconds, then a prompt that answers a few commands. The decisions live in
// AboutTerminalState; this widget drives its timers, forwards keys and draws it. It is
// built each time its page is shown and keeps nothing when discarded.
#include "widgets/info/about_terminal_state.h"

#include <QDateTime>
#include <QTimer>
#include <QWidget>

#include <functional>

class QLabel;
class QPropertyAnimation;
class QScrollArea;

namespace corvane {

class AboutTerminalPanel : public QWidget {
    Q_OBJECT
public:
    // Milliseconds on a monotonic clock; the reveal measures its elapsed time with it.
    using MonotonicClock = std::function<qint64()>;

    static constexpr QRgb kPromptGreen = 0xFF8AE234;
    static constexpr QRgb kTextGrey = 0xFFE8E8E8;
    static constexpr int kScrollAnimationMs = 80;

    explicit AboutTerminalPanel(QWidget* parent = nullptr);
    // `clock` and `loginTime` replace the real stopwatch and the current time (tests).
    AboutTerminalPanel(MonotonicClock clock, const QDateTime& loginTime, QWidget* parent = nullptr);
    ~AboutTerminalPanel() override;

    const AboutTerminalState& state() const { return m_state; }

    // One step of the reveal (the 16 ms timer calls this).
    void tick();
    // The prompt goes live; after the next frame the panel takes the keyboard focus.
    void finishBoot();
    // After the next frame, glides the list to its end over 80 ms.
    void scrollToBottom();
    // One blink (the 530 ms timer calls this): flips the cursor while the prompt is live
    // and focused.
    void blink();

    bool bootTimerActive() const { return m_bootTimer.isActive(); }
    bool blinkTimerActive() const { return m_blinkTimer.isActive(); }
    // Whether the block cursor is drawn right now.
    bool cursorVisible() const;
    // The prompt line as drawn: prompt, input and (when visible) the cursor glyph.
    QString promptLineText() const;
    QScrollArea* scrollArea() const { return m_scroll; }

    // Screens gallery: stop the reveal where it would be after `elapsedMs`, or end it at
    // once with the focus taken, and jump (not glide) to the end of the list.
    void freezeRevealAt(qint64 elapsedMs);
    void completeRevealNow();
    // Feeds text to the prompt as typed keys, then Enter when `submit`.
    void typeLine(const QString& text, bool submit);
    void jumpToBottom();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    bool handleKey(const AboutKeyEvent& key);
    void pasteFromClipboard();
    void takeFocus();
    void redraw();

    AboutTerminalState m_state;
    MonotonicClock m_clock;
    qint64 m_bootStart = 0;
    QTimer m_bootTimer;
    QTimer m_blinkTimer;
    QScrollArea* m_scroll = nullptr;
    QLabel* m_bootLabel = nullptr;
    QLabel* m_historyLabel = nullptr;
    QLabel* m_promptLabel = nullptr;
    QPropertyAnimation* m_scrollAnimation = nullptr;
};

// States of the About page for the screens gallery.
enum class AboutGalleryState {
    typing,         // the login message half typed
    afterHelpInput, // interactive, "help" run, focus on the prompt
};
void showAboutGalleryState(AboutTerminalPanel& panel, AboutGalleryState state);

} // namespace corvane
