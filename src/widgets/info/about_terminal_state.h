#pragma once
// The About page's make-believe terminal, without pixels: the login message and how much
// of it is revealed, the prompt's input line, key handling and the little command set.
// AboutTerminalPanel draws this state and forwards its timers and key events to it.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <Qt>

namespace corvane {

// "Mon Jan 5 09:03:07 2026": weekday, month, day without padding, two-digit time fields,
// year. English names whatever the system locale.
QString formatLastLogin(const QDateTime& local);

// The banner: VESHKO in block letters with box-drawing shadows, six rows padded to one
// width and joined by "\n" (no "\n" after the last row).
QString buildBanner();

// The whole login message for a login at `now` (local time).
QString buildMotd(const QDateTime& now);

// What onKey needs from a key event.
struct AboutKeyEvent {
    enum class Kind { press, autoRepeat, release };
    Kind kind = Kind::press;
    int key = 0; // Qt::Key
    Qt::KeyboardModifiers modifiers;
    QString text; // the characters the key produces, if any
};

class AboutTerminalState {
public:
    static constexpr int kBootDurationMs = 5000;
    static constexpr int kBootTickMs = 16;
    static constexpr int kCursorBlinkMs = 530;
    static const QString& prompt();      // "veshko@corvane:~# "
    static const QString& cursorGlyph(); // "▊"

    explicit AboutTerminalState(QString bootFull);

    const QString& bootFull() const { return m_bootFull; }
    int bootShown() const { return m_bootShown; }
    QString bootText() const { return m_bootFull.left(m_bootShown); }
    bool interactive() const { return m_interactive; }
    const QStringList& history() const { return m_history; }
    const QString& input() const { return m_input; }
    bool cursorOn() const { return m_cursorOn; }

    // How many of `total` characters show after `elapsedMs` of the reveal: a steady rate
    // that completes at kBootDurationMs, whatever the length.
    static int revealCount(qint64 elapsedMs, int total);
    // One tick of the reveal; true once the whole message shows.
    bool advanceBoot(qint64 elapsedMs);
    // The prompt goes live.
    void finishBoot();

    void setCursorOn(bool on) { m_cursorOn = on; }
    void flipCursor() { m_cursorOn = !m_cursorOn; }

    enum class KeyAction {
        passOn,          // not ours: the rest of the window may act on it
        consume,         // swallowed, nothing changed
        redraw,          // consumed, the line changed (no scrolling)
        redrawAndScroll, // consumed, text was added: redraw and scroll to the end
        paste,           // consumed: read the clipboard and hand its text to paste()
    };
    KeyAction onKey(const AboutKeyEvent& event);

    // Appends clipboard text as one line (CR, LF and tab each become a space); false when
    // nothing was added.
    bool paste(const QString& clipboardText);

    // Runs a typed line: echoes it after the prompt and adds the answer.
    void submit(const QString& line);

    // The lines printed for a command (already lower-cased by submit; trimmed here).
    static QStringList responseForCommand(const QString& command);

private:
    QString m_bootFull;
    int m_bootShown = 0;
    bool m_interactive = false;
    QStringList m_history;
    QString m_input;
    bool m_cursorOn = true;
};

} // namespace corvane
