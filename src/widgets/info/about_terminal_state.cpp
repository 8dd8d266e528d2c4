/*
 * Holds the About terminal's decisions without any widget. It builds the full login message
 * (notices, a block-letter banner, a welcome and a last-login line) and reveals a prefix of it in
 * proportion to elapsed time. After finishBoot it turns keys into edits of one input line, and
 * Return moves the line into the history with a canned response. onKey returns an action that
 * tells the panel what to redraw, scroll or paste.
 */
#include "widgets/info/about_terminal_state.h"

#include <QRegularExpression>

#include <algorithm>
#include <array>

namespace corvane {

namespace {

// Each letter: six rows of full blocks with a box-drawing shadow to the right and below.
using Glyph = std::array<const char*, 6>;

const Glyph kV = {"██╗   ██╗", "██║   ██║", "██║   ██║", "╚██╗ ██╔╝", " ╚████╔╝ ", "  ╚═══╝  "};
const Glyph kE = {"███████╗", "██╔════╝", "█████╗  ", "██╔══╝  ", "███████╗", "╚══════╝"};
const Glyph kS = {"███████╗", "██╔════╝", "███████╗", "╚════██║", "███████║", "╚══════╝"};
const Glyph kH = {"██╗  ██╗", "██║  ██║", "███████║", "██╔══██║", "██║  ██║", "╚═╝  ╚═╝"};
const Glyph kK = {"██╗  ██╗", "██║ ██╔╝", "█████╔╝ ", "██╔═██╗ ", "██║  ██╗", "╚═╝  ╚═╝"};
const Glyph kO = {" ██████╗ ", "██╔═══██╗", "██║   ██║", "██║   ██║", "╚██████╔╝", " ╚═════╝ "};

} // namespace

QString formatLastLogin(const QDateTime& local) {
    // Starts on Monday to match QDate::dayOfWeek, where 1 is Monday and 7 is Sunday, hence the -1
    // below.
    static const char* const weekdays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDate date = local.date();
    const QTime time = local.time();
    // Fixed English names, so the result does not depend on the locale; the day is unpadded while
    // hour, minute and second are padded to two digits, e.g. 9, 7, 3 become 09:07:03.
    return QStringLiteral("%1 %2 %3 %4:%5:%6 %7")
        .arg(QLatin1String(weekdays[date.dayOfWeek() - 1]))
        .arg(QLatin1String(months[date.month() - 1]))
        .arg(date.day())
        .arg(time.hour(), 2, 10, QLatin1Char('0'))
        .arg(time.minute(), 2, 10, QLatin1Char('0'))
        .arg(time.second(), 2, 10, QLatin1Char('0'))
        .arg(date.year());
}

QString buildBanner() {
    const std::array<const Glyph*, 6> letters = {&kV, &kE, &kS, &kH, &kK, &kO};
    std::array<QString, 6> rows;
    for (const Glyph* glyph : letters) {
        // Measured in UTF-16 units; the block and box-drawing characters are each one unit, so
        // this equals columns.
        qsizetype width = 0;
        for (const char* row : *glyph)
            width = std::max(width, QString::fromUtf8(row).size());
        // Each letter is padded to its widest row, so the next letter starts in the same column on
        // all six rows.
        for (size_t r = 0; r < rows.size(); ++r)
            rows[r] += QString::fromUtf8((*glyph)[r]).leftJustified(width, QLatin1Char(' '));
    }
    // The final padding makes every row the same length.
    qsizetype width = 0;
    for (const QString& row : rows)
        width = std::max(width, row.size());
    QStringList padded;
    for (const QString& row : rows)
        padded.append(row.leftJustified(width, QLatin1Char(' ')));
    return padded.join(QLatin1Char('\n'));
}

QString buildMotd(const QDateTime& now) {
    // The message ends in two line breaks; redraw removes one.
    return QStringLiteral("\n14 updates can be applied immediately.\n"
                          "To see these additional updates run: apt list --upgradable\n\n"
                          "Enable ESM Apps to receive additional future security updates.\nSee ") +
           QStringLiteral("https://ubuntu.com/esm") +
           QStringLiteral(" or run: sudo pro status\n\n*** System restart required ***\n\n") + buildBanner() +
           QStringLiteral("\n\nWelcome!\n\nThis workspace is built and maintained by veshko (Corvane). "
                          "For in-app help,\ntype help at the prompt below.\n\nLast login: ") +
           formatLastLogin(now) + QStringLiteral(" from 127.0.0.1\n\n");
}

const QString& AboutTerminalState::prompt() {
    // Built once on first use; the returned reference stays valid for the program's life.
    static const QString text = QStringLiteral("veshko@corvane:~# ");
    return text;
}

const QString& AboutTerminalState::cursorGlyph() {
    static const QString glyph = QString(QChar(0x258A));
    return glyph;
}

AboutTerminalState::AboutTerminalState(QString bootFull) : m_bootFull(std::move(bootFull)) {}

int AboutTerminalState::revealCount(qint64 elapsedMs, int total) {
    // Linear with integer division: total 1000, duration 5000 and elapsed 2500 give 500; at or
    // past the duration all are shown, and negative time clamps to 0.
    const qint64 shown = elapsedMs < kBootDurationMs ? elapsedMs * total / kBootDurationMs : total;
    return static_cast<int>(std::clamp<qint64>(shown, 0, total));
}

bool AboutTerminalState::advanceBoot(qint64 elapsedMs) {
    const int total = static_cast<int>(m_bootFull.size());
    m_bootShown = revealCount(elapsedMs, total);
    // An empty message has a total of 0 and is done at once.
    return m_bootShown >= total;
}

void AboutTerminalState::finishBoot() {
    // Shows everything whatever time has passed.
    m_bootShown = static_cast<int>(m_bootFull.size());
    m_interactive = true;
}

AboutTerminalState::KeyAction AboutTerminalState::onKey(const AboutKeyEvent& event) {
    // Before the prompt is live every key is swallowed.
    if (!m_interactive)
        return KeyAction::consume;
    if (event.kind == AboutKeyEvent::Kind::release)
        return KeyAction::passOn;
    const bool ctrlOrMeta = event.modifiers & (Qt::ControlModifier | Qt::MetaModifier);
    if (ctrlOrMeta && event.key == Qt::Key_V)
        return KeyAction::paste;
    if (event.key == Qt::Key_Return) {
        // Copied before clearing, since submit needs the line.
        const QString line = m_input;
        m_input.clear();
        submit(line);
        return KeyAction::redrawAndScroll;
    }
    if (event.key == Qt::Key_Backspace) {
        // Backspace on empty input is swallowed rather than passed on.
        if (m_input.isEmpty())
            return KeyAction::consume;
        // One whole code point: a surrogate pair goes as one.
        qsizetype cut = 1;
        // E.g. input ending in a character outside the basic plane ends with a high/low pair, so 2
        // units are cut.
        if (m_input.size() >= 2 && m_input.back().isLowSurrogate() &&
            m_input.at(m_input.size() - 2).isHighSurrogate())
            cut = 2;
        m_input.chop(cut);
        return KeyAction::redraw;
    }
    // Keys with no text, such as arrows or function keys, go to the parent.
    if (event.text.isEmpty())
        return KeyAction::passOn;
    if (ctrlOrMeta || (event.modifiers & Qt::AltModifier))
        return KeyAction::passOn;
    // Only the first code point is checked; the text is non-empty here.
    const char32_t first = event.text.toUcs4().value(0);
    // C0 controls (Escape, tab, …) and DEL are swallowed.
    if (first < 32 || first == 0x7F)
        return KeyAction::consume;
    // All of the key's text is appended, which may be more than one code point.
    m_input += event.text;
    return KeyAction::redrawAndScroll;
}

bool AboutTerminalState::paste(const QString& clipboardText) {
    if (clipboardText.isEmpty())
        return false;
    static const QRegularExpression breaks(QStringLiteral("[\r\n\t]"));
    QString line = clipboardText;
    // Each CR, LF and tab becomes one space, so "a\r\nb" becomes "a  b" and a pasted block stays
    // on one line.
    line.replace(breaks, QStringLiteral(" "));
    if (line.isEmpty())
        return false;
    m_input += line;
    return true;
}

void AboutTerminalState::submit(const QString& line) {
    // Matched trimmed and case-insensitively, while the echo keeps the line as typed.
    const QString command = line.trimmed().toLower();
    if (command == QLatin1String("clear") || command == QLatin1String("cls")) {
        // Replaces the whole history with the echo, a notice and blank lines around it.
        m_history = {prompt() + line, QString(), QStringLiteral("  (screen cleared — type help)"), QString()};
        return;
    }
    m_history.append(prompt() + line);
    // Appends every line of the response.
    m_history.append(responseForCommand(command));
}

QStringList AboutTerminalState::responseForCommand(const QString& command) {
    const QString c = command.trimmed();
    if (c.isEmpty())
        return {QString()};
    if (c == QLatin1String("help") || c == QLatin1String("?") || c == QLatin1String("commands"))
        return {QString(),
                QStringLiteral("  Commands:"),
                QStringLiteral("    about      — What Corvane is"),
                QStringLiteral("    developer  — Credits & maintainer"),
                QStringLiteral("    features   — What you can do here"),
                QStringLiteral("    version    — App version"),
                QStringLiteral("    license    — License note"),
                QStringLiteral("    tips       — SSH / SFTP tips"),
                QStringLiteral("    clear      — Clear this screen"),
                QString()};
    if (c == QLatin1String("about"))
        return {QString(), QStringLiteral("  Corvane is a desktop SSH terminal and SFTP client for Linux,"),
                QStringLiteral("  built with Qt. Connect to saved hosts, run shells, transfer"),
                QStringLiteral("  files, and tune colors — without leaving one workspace."), QString()};
    if (c == QLatin1String("developer") || c == QLatin1String("developers") || c == QLatin1String("author") ||
        c == QLatin1String("credits"))
        return {QString(), QStringLiteral("  Author: Veshko"),
                QStringLiteral("  Stack: Qt · C++ · libssh · Corvane terminal engine"),
                QStringLiteral("  Thanks for trying Corvane — feedback and ideas are welcome."), QString()};
    if (c == QLatin1String("features"))
        return {QString(),
                QStringLiteral("  • SSH sessions with multiple tabs per host"),
                QStringLiteral("  • SFTP browser (local ↔ remote)"),
                QStringLiteral("  • Terminal themes & appearance"),
                QStringLiteral("  • Secure credential storage (platform keychain)"),
                QStringLiteral("  • Session copy / paste helpers"),
                QString()};
    if (c == QLatin1String("version") || c == QLatin1String("ver"))
        return {QString(), QStringLiteral("  Corvane 1.0.0 (build 1)"),
                QStringLiteral("  See the build manifest and the installer for exact build metadata."),
                QString()};
    if (c == QLatin1String("license"))
        return {QString(), QStringLiteral("  Corvane builds on Qt (LGPL-3.0), libssh (LGPL-2.1), QtKeychain"),
                QStringLiteral("  (BSD-3-Clause), utf8proc (MIT), nlohmann/json (MIT) and Material"),
                QStringLiteral("  icons (Apache-2.0), each under its own license."), QString()};
    if (c == QLatin1String("tips") || c == QLatin1String("tip"))
        return {QString(), QStringLiteral("  • Use the + tab to open another session to the same host."),
                QStringLiteral("  • Ctrl+Shift+C / Ctrl+Insert — copy; Ctrl+Shift+V / Shift+Insert — paste."),
                QStringLiteral("  • Hide the host list for a wider terminal (toolbar toggle)."), QString()};
    // Unknown input is quoted back trimmed and lower-cased.
    return {QString(),
            QStringLiteral("  Unknown command: \"") + c + QStringLiteral("\". Type help for a list."),
            QString()};
}

} // namespace corvane
