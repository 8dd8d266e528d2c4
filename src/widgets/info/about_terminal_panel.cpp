/*
 * Shows the About page as a black scroll area holding three rich-text labels: the login message,
 * the command history and the prompt. An AboutTerminalState makes the decisions. The boot timer
 * reveals the message by elapsed clock time, then finishBoot makes the prompt live and takes the
 * focus. Keys are converted by toKey and passed to the state's onKey, and the action it returns
 * decides whether to redraw, scroll or paste. A blink timer flips the cursor only while the prompt
 * is live and focused. redraw rebuilds all label HTML from the state each time.
 */
#include "widgets/info/about_terminal_panel.h"

#include <QClipboard>
#include <QEasingCurve>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <memory>

namespace corvane {

namespace {

// Gives the #rrggbb form, so any alpha is dropped and stylesheet colours are opaque.
QString hex(QRgb rgb) {
    return QColor::fromRgba(rgb).name(QColor::HexRgb);
}

// "Consolas" where it exists, the platform's monospace font otherwise; 13 px.
QFont monoFont() {
    // The family list tries Consolas, then the system fixed font, then a generic monospace family;
    // the style hint covers the case where none is found.
    QFont font(QStringLiteral("Consolas"));
    font.setFamilies({QStringLiteral("Consolas"),
                      QFontDatabase::systemFont(QFontDatabase::FixedFont).family(),
                      QStringLiteral("monospace")});
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(13);
    font.setWeight(QFont::Normal);
    return font;
}

// A block of text that keeps its spaces and line breaks, wraps, and has line height 1.35.
QString block(const QString& innerHtml) {
    // The inner HTML is inserted as given, so callers must escape it first, as span does.
    return QStringLiteral("<div style=\"white-space: pre-wrap; line-height: 135%;\">") + innerHtml +
           QStringLiteral("</div>");
}

QString span(const QString& text, QRgb color, bool semibold) {
    // Escapes the text so characters like < and & in typed input show literally; semibold adds
    // weight 600.
    return QStringLiteral("<span style=\"color: %1;%2\">%3</span>")
        .arg(hex(color), semibold ? QStringLiteral(" font-weight: 600;") : QString(), text.toHtmlEscaped());
}

// Typed text may be one long word; a zero-width space after each character lets it wrap
// anywhere within the rest of the line.
QString breakable(const QString& text) {
    QString out;
    out.reserve(text.size() * 2);
    for (qsizetype i = 0; i < text.size(); ++i) {
        out += text.at(i);
        // No break is placed after a high surrogate, so a surrogate pair stays together; "ab"
        // becomes a, break, b, break.
        if (!text.at(i).isHighSurrogate())
            out += QChar(0x200B);
    }
    return out;
}

QLabel* makeTextLabel(const QString& accessibleName, bool selectable, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    label->setFont(monoFont());
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Only the login message and the history can be selected; the prompt takes no mouse
    // interaction.
    label->setTextInteractionFlags(selectable ? Qt::TextSelectableByMouse : Qt::NoTextInteraction);
    // The panel keeps the keyboard focus; a click on the text only selects.
    label->setFocusPolicy(Qt::NoFocus);
    label->setAccessibleName(accessibleName);
    // Grey is the label's default; spans inside set their own colours.
    label->setStyleSheet(
        QStringLiteral("background: transparent; color: %1;").arg(hex(AboutTerminalPanel::kTextGrey)));
    return label;
}

AboutKeyEvent toKey(const QKeyEvent& event) {
    AboutKeyEvent key;
    // Release is checked first, so autoRepeat is only reported for presses.
    key.kind = event.type() == QEvent::KeyRelease ? AboutKeyEvent::Kind::release
               : event.isAutoRepeat()             ? AboutKeyEvent::Kind::autoRepeat
                                                  : AboutKeyEvent::Kind::press;
    key.key = event.key();
    key.modifiers = event.modifiers();
    key.text = event.text();
    return key;
}

AboutTerminalPanel::MonotonicClock realClock() {
    // Shared pointer because the returned std::function must be copyable, and the timer must
    // outlive this call inside the lambda.
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    return [timer] { return timer->elapsed(); };
}

} // namespace

AboutTerminalPanel::AboutTerminalPanel(QWidget* parent)
    : AboutTerminalPanel(realClock(), QDateTime::currentDateTime(), parent) {}

AboutTerminalPanel::AboutTerminalPanel(MonotonicClock clock, const QDateTime& loginTime, QWidget* parent)
    : QWidget(parent), m_state(buildMotd(loginTime)), m_clock(std::move(clock)) {
    setObjectName(QStringLiteral("AboutTerminalPanel"));
    setAccessibleName(QStringLiteral("About terminal"));
    setAttribute(Qt::WA_StyledBackground, true);
    // The object names limit the black background to the panel and the content widget; the labels
    // stay transparent.
    setStyleSheet(
        QStringLiteral("QWidget#AboutTerminalPanel, QWidget#AboutTerminalContent { background: #000000; }"));
    // No focus until the prompt is live; clicks before that do nothing.
    setFocusPolicy(Qt::NoFocus);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // A resizable widget follows the viewport's width, so the labels wrap instead of scrolling
    // sideways.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->viewport()->setStyleSheet(QStringLiteral("background: #000000;"));
    layout->addWidget(m_scroll);

    auto* content = new QWidget(m_scroll);
    content->setObjectName(QStringLiteral("AboutTerminalContent"));
    content->setAttribute(Qt::WA_StyledBackground, true);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(0);
    m_bootLabel = makeTextLabel(QStringLiteral("Login message"), true, content);
    m_historyLabel = makeTextLabel(QStringLiteral("Command output"), true, content);
    m_promptLabel = makeTextLabel(QStringLiteral("Command prompt"), false, content);
    column->addWidget(m_bootLabel);
    column->addWidget(m_historyLabel);
    column->addWidget(m_promptLabel);
    column->addStretch(1);
    m_scroll->setWidget(content);

    // Filtered so that a press anywhere, including on a label that would otherwise keep the press
    // for selection, reaches eventFilter and takes the focus once the prompt is live.
    for (QWidget* target :
         {static_cast<QWidget*>(m_scroll->viewport()), content, static_cast<QWidget*>(m_bootLabel),
          static_cast<QWidget*>(m_historyLabel), static_cast<QWidget*>(m_promptLabel)})
        target->installEventFilter(this);

    // Animates the vertical scroll bar's value; parented to the panel, so it is deleted with it.
    m_scrollAnimation = new QPropertyAnimation(m_scroll->verticalScrollBar(), "value", this);
    m_scrollAnimation->setDuration(kScrollAnimationMs);
    m_scrollAnimation->setEasingCurve(QEasingCurve::OutCubic);

    m_blinkTimer.setInterval(AboutTerminalState::kCursorBlinkMs);
    connect(&m_blinkTimer, &QTimer::timeout, this, &AboutTerminalPanel::blink);
    // Runs from the start; blink ignores its ticks until the prompt is live and focused.
    m_blinkTimer.start();

    // The reveal: a steady rate measured on the stopwatch, so late ticks never slow it.
    m_bootStart = m_clock();
    m_bootTimer.setInterval(AboutTerminalState::kBootTickMs);
    connect(&m_bootTimer, &QTimer::timeout, this, &AboutTerminalPanel::tick);
    m_bootTimer.start();
    // Draws the state before the first tick.
    redraw();
}

// Stops the timers and the animation before members and children are torn down, so no tick or
// scroll update runs during destruction.
AboutTerminalPanel::~AboutTerminalPanel() {
    m_bootTimer.stop();
    m_blinkTimer.stop();
    m_scrollAnimation->stop();
}

void AboutTerminalPanel::tick() {
    // A tick still queued after finishBoot, for example after completeRevealNow, does nothing.
    if (m_state.interactive())
        return;
    // Elapsed time since construction, not a tick count, sets how much is shown, so late ticks
    // only delay the frame.
    const bool done = m_state.advanceBoot(m_clock() - m_bootStart);
    redraw();
    scrollToBottom();
    if (done) {
        m_bootTimer.stop();
        finishBoot();
    }
}

void AboutTerminalPanel::finishBoot() {
    // Stopped here as well because completeRevealNow calls this directly, not through tick.
    m_bootTimer.stop();
    m_state.finishBoot();
    // The panel accepts focus only from now on, since the constructor set NoFocus.
    setFocusPolicy(Qt::StrongFocus);
    redraw();
    // A zero-delay timer runs after events already queued, so the focus is requested on a later
    // pass of the event loop.
    QTimer::singleShot(0, this, [this] { takeFocus(); });
}

void AboutTerminalPanel::takeFocus() {
    setFocus(Qt::OtherFocusReason);
    // Turns the cursor on at once, so the first focused frame shows it without waiting for a
    // blink.
    m_state.setCursorOn(true);
    redraw();
}

void AboutTerminalPanel::scrollToBottom() {
    // Deferred so the text just set by redraw is laid out and the scroll bar's maximum includes
    // it.
    QTimer::singleShot(0, this, [this] {
        QScrollBar* bar = m_scroll->verticalScrollBar();
        m_scrollAnimation->stop();
        // Stopping first keeps an older glide from running alongside this one; at the end already,
        // nothing is animated.
        if (bar->value() == bar->maximum())
            return;
        // Starts from the current value, so an interrupted glide continues from where it stopped.
        m_scrollAnimation->setStartValue(bar->value());
        m_scrollAnimation->setEndValue(bar->maximum());
        m_scrollAnimation->start();
    });
}

void AboutTerminalPanel::blink() {
    if (!m_state.interactive() || !hasFocus())
        return;
    m_state.flipCursor();
    redraw();
}

void AboutTerminalPanel::jumpToBottom() {
    m_scrollAnimation->stop();
    if (QWidget* content = m_scroll->widget()) {
        // Unlike scrollToBottom this works synchronously: the layout is activated, the content
        // resized and pending layout requests flushed, so the maximum is current before it is set.
        content->layout()->activate();
        content->adjustSize();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    m_scroll->verticalScrollBar()->setValue(m_scroll->verticalScrollBar()->maximum());
}

bool AboutTerminalPanel::cursorVisible() const {
    // All three are needed; flipCursor alone does not show the cursor on an unfocused panel.
    return m_state.interactive() && hasFocus() && m_state.cursorOn();
}

QString AboutTerminalPanel::promptLineText() const {
    return AboutTerminalState::prompt() + m_state.input() +
           (cursorVisible() ? AboutTerminalState::cursorGlyph() : QString());
}

void AboutTerminalPanel::redraw() {
    // The label ends its last line itself; a final line break would add an empty line
    // before the history and the prompt.
    QString boot = m_state.bootText();
    if (boot.endsWith(QLatin1Char('\n')))
        boot.chop(1);
    m_bootLabel->setText(block(span(boot, kTextGrey, false)));
    const bool live = m_state.interactive();
    // Hidden while empty so it adds no blank space above the prompt.
    m_historyLabel->setVisible(live && !m_state.history().isEmpty());
    m_promptLabel->setVisible(live);
    if (!live)
        return;

    QStringList lines;
    for (const QString& line : m_state.history()) {
        // Lines starting with the prompt are echoed commands, drawn green and semibold; responses
        // stay grey.
        const bool echoed = line.startsWith(AboutTerminalState::prompt());
        lines.append(span(line, echoed ? kPromptGreen : kTextGrey, echoed));
    }
    // Inside the pre-wrap block each entry becomes its own line, and empty entries become blank
    // lines.
    m_historyLabel->setText(block(lines.join(QLatin1Char('\n'))));

    // Break points are added before the cursor glyph, so none follows it.
    QString typed = breakable(m_state.input());
    if (cursorVisible())
        typed += AboutTerminalState::cursorGlyph();
    // The typed part is written directly rather than through span because it already holds the
    // break points and the cursor.
    m_promptLabel->setText(block(
        span(AboutTerminalState::prompt(), kPromptGreen, true) +
        QStringLiteral("<span style=\"color: %1;\">%2</span>").arg(hex(kTextGrey), typed.toHtmlEscaped())));
}

bool AboutTerminalPanel::handleKey(const AboutKeyEvent& key) {
    switch (m_state.onKey(key)) {
    case AboutTerminalState::KeyAction::passOn:
        return false;
    case AboutTerminalState::KeyAction::consume:
        return true;
    case AboutTerminalState::KeyAction::redraw:
        redraw();
        return true;
    case AboutTerminalState::KeyAction::redrawAndScroll:
        redraw();
        scrollToBottom();
        return true;
    case AboutTerminalState::KeyAction::paste:
        pasteFromClipboard();
        return true;
    }
    // Not reached for the listed actions; false leaves the key to the base class.
    return false;
}

void AboutTerminalPanel::pasteFromClipboard() {
    const QClipboard* clipboard = QGuiApplication::clipboard();
    // The clipboard pointer is checked before use.
    if (!clipboard)
        return;
    // Redraws only when paste reports that the input changed.
    if (m_state.paste(clipboard->text(QClipboard::Clipboard))) {
        redraw();
        scrollToBottom();
    }
}

bool AboutTerminalPanel::event(QEvent* event) {
    // Checked before QWidget::event, which would otherwise use Tab to move the focus.
    if (event->type() == QEvent::KeyPress) {
        // Tab and Shift+Tab stay here instead of moving the focus.
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) {
            // Tab is sent through keyPressEvent, so the state decides about it like any other key.
            keyPressEvent(key);
            return true;
        }
    } else if (event->type() == QEvent::ShortcutOverride && m_state.interactive()) {
        // Plain typing, Enter, Backspace and paste belong to the prompt, not to shortcuts.
        auto* key = static_cast<QKeyEvent*>(event);
        const bool ctrlOrMeta = key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
        const bool alt = key->modifiers() & Qt::AltModifier;
        if ((ctrlOrMeta && key->key() == Qt::Key_V) || key->key() == Qt::Key_Return ||
            key->key() == Qt::Key_Backspace || (!key->text().isEmpty() && !ctrlOrMeta && !alt)) {
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void AboutTerminalPanel::keyPressEvent(QKeyEvent* event) {
    // Before the prompt is live, onKey consumes every key, so nothing reaches the parent.
    if (handleKey(toKey(*event)))
        event->accept();
    else
        QWidget::keyPressEvent(event);
}

void AboutTerminalPanel::keyReleaseEvent(QKeyEvent* event) {
    // While live, releases are passed on to the base class.
    if (handleKey(toKey(*event)))
        event->accept();
    else
        QWidget::keyReleaseEvent(event);
}

void AboutTerminalPanel::mousePressEvent(QMouseEvent* event) {
    // The press still reaches the base class after the focus is taken.
    if (m_state.interactive())
        takeFocus();
    QWidget::mousePressEvent(event);
}

bool AboutTerminalPanel::eventFilter(QObject* watched, QEvent* event) {
    // The event is not filtered out, so labels still receive the press for selection.
    if (event->type() == QEvent::MouseButtonPress && m_state.interactive())
        takeFocus();
    return QWidget::eventFilter(watched, event);
}

void AboutTerminalPanel::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // cursorVisible depends on hasFocus, so the cursor appears and disappears with the focus.
    redraw();
}

void AboutTerminalPanel::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    redraw();
}

void AboutTerminalPanel::freezeRevealAt(qint64 elapsedMs) {
    m_bootTimer.stop();
    // The result is ignored, so even past the full duration the prompt stays off.
    m_state.advanceBoot(elapsedMs);
    redraw();
    // Jumps rather than glides, so the result is fixed when captured.
    jumpToBottom();
}

void AboutTerminalPanel::completeRevealNow() {
    // finishBoot only queues takeFocus; calling it here gives the focus and the cursor at once.
    finishBoot();
    takeFocus();
    jumpToBottom();
}

void AboutTerminalPanel::typeLine(const QString& text, bool submit) {
    // Split by code point so a surrogate pair is fed as one key holding two UTF-16 units.
    const QList<uint> codePoints = text.toUcs4();
    for (const uint codePoint : codePoints) {
        const QString character = QString::fromUcs4(reinterpret_cast<const char32_t*>(&codePoint), 1);
        // Key code 0 with text: onKey checks the key only for V, Return and Backspace, so this
        // takes the typing path.
        handleKey({AboutKeyEvent::Kind::press, 0, Qt::NoModifier, character});
    }
    if (submit)
        handleKey({AboutKeyEvent::Kind::press, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r")});
}

void showAboutGalleryState(AboutTerminalPanel& panel, AboutGalleryState state) {
    switch (state) {
    case AboutGalleryState::typing:
        // Three fifths of the duration; with revealCount's linear rule that shows 60% of the
        // message's characters.
        panel.freezeRevealAt(AboutTerminalState::kBootDurationMs * 3 / 5);
        break;
    case AboutGalleryState::afterHelpInput:
        panel.completeRevealNow();
        panel.typeLine(QStringLiteral("help"), true);
        // Jumps again after the typed command's output so the response is in view.
        panel.jumpToBottom();
        break;
    }
}

} // namespace corvane
