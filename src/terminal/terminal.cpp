/*
 * Runs both directions of the terminal. Host bytes go to the parser, which calls back into the
 * print, control, escape, CSI, OSC and DCS handlers. Those handlers change the screen, the modes
 * and the character sets. User input is encoded and leaves through sendToHost to onOutput. Each
 * mode number maps through one table to either a TerminalModes flag or a setter, and the same
 * entry answers DECRQM. The character-set state is packed into each cursor save, so restoring the
 * cursor also restores G0, G1 and which of them is active.
 */
#include "terminal/terminal.h"

#include <algorithm>

namespace corvane::terminal {

namespace {

// DEC special graphics for 0x5F–0x7E (line drawing and a few symbols).
constexpr char16_t kDecGraphics[32] = {
    0x00A0, 0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0, 0x00B1, 0x2424, 0x240B,
    0x2518, 0x2510, 0x250C, 0x2514, 0x253C, 0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C,
    0x2524, 0x2534, 0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7,
};

// Pasted text is wrapped between these markers so the host can tell it apart from typing.
constexpr std::string_view kBracketedPasteStart = "\x1b[200~";
constexpr std::string_view kBracketedPasteEnd = "\x1b[201~";

// Reads an extended colour (38/48/58) in the ';' form, starting after the 38. Returns the
// number of parameters consumed, or -1 when the form is broken.
int readSemicolonColor(const ControlSequence& s, int i, CellColor& color) {
    // i points at the kind, 5 or 2, that follows the 38, 48 or 58.
    if (i >= s.count)
        return -1;
    const int kind = s.values[i];
    if (kind == 5 && i + 1 < s.count) {
        const int index = s.values[i + 1];
        // An out-of-range index still consumes its two parameters, so the colour stays unchanged
        // and the rest of the SGR list is read normally.
        if (index < 0 || index > 255)
            return 2;
        color = CellColor::indexed(uint8_t(index));
        return 2;
    }
    // Direct colour needs the kind plus three values: 38;2;255;128;0 consumes 4 and sets rgb(255,
    // 128, 0). Negative components are clamped to 0, and any component over 255 leaves the colour
    // unchanged but still consumes 4.
    if (kind == 2 && i + 3 < s.count) {
        const int r = std::max(0, s.values[i + 1]);
        const int g = std::max(0, s.values[i + 2]);
        const int b = std::max(0, s.values[i + 3]);
        if (r <= 255 && g <= 255 && b <= 255)
            color = CellColor::rgb(uint8_t(r), uint8_t(g), uint8_t(b));
        return 4;
    }
    // Any other kind, or too few values after it, gives the caller no length to step over, so it
    // stops reading.
    return -1;
}

// Reads an extended colour in the ':' form from its sub-parameters [first, end).
void readColonColor(const ControlSequence& s, int first, int end, CellColor& color) {
    // n counts the sub-parameters after the 38 itself, the kind included.
    const int n = end - first;
    if (n < 1)
        return;
    const int kind = s.values[first];
    // Negative sub-parameters read as 0.
    auto value = [&](int k) { return std::max(0, s.values[first + k]); };
    if (kind == 5 && n >= 2) {
        if (value(1) <= 255)
            color = CellColor::indexed(uint8_t(value(1)));
    } else if (kind == 2 && n >= 4) {
        // 38:2:<colour space>:r:g:b, or 38:2:r:g:b without the colour space.
        const int offset = n >= 5 ? 2 : 1;
        // Five or more sub-parameters mean the second one is the colour space, which is skipped.
        // For example, 38:2:0:10:20:30 reads r=10, g=20, b=30, and 38:2:10:20:30 reads the same
        // values from offset 1.
        const int r = value(offset), g = value(offset + 1), b = value(offset + 2);
        if (r <= 255 && g <= 255 && b <= 255)
            color = CellColor::rgb(uint8_t(r), uint8_t(g), uint8_t(b));
    }
}

} // namespace

Terminal::Terminal(int columns, int rows) : screen_(columns, rows), parser_(*this) {}

Terminal::~Terminal() = default;

void Terminal::write(std::string_view bytes) {
    parser_.feed(bytes);
    // version_ changes after every fed chunk and every resize, so comparing it shows whether
    // anything may have changed.
    ++version_;
}

void Terminal::resize(int columns, int rows) {
    screen_.resize(columns, rows);
    ++version_;
}

void Terminal::sendToHost(std::string_view bytes) {
    // Nothing is sent without an output handler. Empty results, such as a mouse position the
    // default encoding cannot express, are dropped here.
    if (onOutput && !bytes.empty())
        onOutput(bytes);
}

// ---- input --------------------------------------------------------------------------

void Terminal::textInput(std::string_view text) {
    sendToHost(text);
}

void Terminal::paste(std::string_view text) {
    // Without bracketed paste the text goes through textInput, which a subclass may override.
    if (!modes_.bracketedPaste) {
        textInput(text);
        return;
    }
    // A pasted end marker would end the bracket early and let the rest of the text run
    // as typed commands; it is removed from the pasted text.
    std::string body(text);
    // The search restarts from the start after each removal, so a marker formed by one removal is
    // caught too: "\x1b[20\x1b[201~1~" becomes "\x1b[201~", and the next search removes that. Only
    // the end marker is removed.
    for (size_t at; (at = body.find(kBracketedPasteEnd)) != std::string::npos;)
        body.erase(at, kBracketedPasteEnd.size());
    std::string wrapped;
    // 12 is the combined length of the two six-byte markers.
    wrapped.reserve(body.size() + 12);
    wrapped.append(kBracketedPasteStart).append(body).append(kBracketedPasteEnd);
    sendToHost(wrapped);
}

void Terminal::keyInput(TerminalKey key, unsigned modifiers) {
    std::string bytes = encodeKey(key, modifiers, modes_.applicationCursorKeys);
    // In LNM mode Enter sends CR LF. Alt+Enter (ESC CR) also ends in CR, so it gets the LF as
    // well.
    if (key == TerminalKey::Enter && modes_.lineFeedNewLine && bytes.back() == '\r')
        bytes.push_back('\n');
    sendToHost(bytes);
}

void Terminal::characterInput(char32_t character, unsigned modifiers) {
    sendToHost(encodeCharacter(character, modifiers));
}

void Terminal::keypadInput(char key, unsigned modifiers) {
    sendToHost(encodeKeypad(key, modifiers, modes_.applicationKeypad));
}

bool Terminal::mouseInput(const MouseEvent& event) {
    // Each tracking level filters motion: Normal reports none, ButtonEvent only motion with a
    // button held, AnyEvent all of it. The result is false when the event was not reported.
    switch (modes_.mouseTracking) {
    case MouseTracking::Off:
        return false;
    case MouseTracking::Normal:
        if (event.action == MouseAction::Motion)
            return false;
        break;
    case MouseTracking::ButtonEvent:
        if (event.action == MouseAction::Motion && event.button == MouseButton::None)
            return false;
        break;
    case MouseTracking::AnyEvent:
        break;
    }
    if (event.action == MouseAction::Release &&
        (event.button == MouseButton::WheelUp || event.button == MouseButton::WheelDown))
        return true; // wheel "buttons" have no release
    MouseEvent clamped = event;
    // Positions outside the grid, such as a drag past the edge, are clamped to the nearest cell
    // instead of being dropped.
    clamped.column = std::clamp(event.column, 0, columns() - 1);
    clamped.row = std::clamp(event.row, 0, rows() - 1);
    sendToHost(encodeMouse(clamped, modes_.mouseEncoding));
    return true;
}

bool Terminal::wheelInput(int lines, int column, int row, unsigned modifiers) {
    // On the main screen the wheel always scrolls the scroll-back; only full-screen
    // programs on the alternate screen get it.
    if (!screen_.isAlternateScreen())
        return false;
    // Zero lines on the alternate screen counts as handled but sends nothing.
    if (lines == 0)
        return true;
    // Each call sends at most 100 steps: lines = -250 sends 100 wheel-down reports or 100 Down
    // keys.
    const int count = std::min(std::abs(lines), 100);
    if (modes_.mouseTracking != MouseTracking::Off) {
        // Positive lines scroll up, as wheel-up presses that mouseInput filters and encodes like
        // any other press.
        MouseEvent event{lines > 0 ? MouseButton::WheelUp : MouseButton::WheelDown, MouseAction::Press,
                         column, row, modifiers};
        for (int i = 0; i < count; ++i)
            mouseInput(event);
        return true;
    }
    // Without mouse tracking the wheel becomes Up or Down keys in the current cursor-key mode,
    // with the modifiers dropped.
    const std::string key =
        encodeKey(lines > 0 ? TerminalKey::Up : TerminalKey::Down, kNoModifier, modes_.applicationCursorKeys);
    std::string bytes;
    for (int i = 0; i < count; ++i)
        bytes += key;
    sendToHost(bytes);
    return true;
}

void Terminal::focusChanged(bool focused) {
    // Sent only after the host enabled mode 1004.
    if (modes_.focusEvents)
        sendToHost(focused ? "\x1b[I" : "\x1b[O");
}

// ---- printing -----------------------------------------------------------------------

char32_t Terminal::mapCharset(char32_t c) const {
    // Only the set that SO or SI last shifted in applies.
    switch (charsets_[activeCharset_]) {
    case Charset::DecGraphics:
        // DEC graphics replaces only 0x5F to 0x7E, indexing the table from 0x5F; other characters
        // pass unchanged.
        if (c >= 0x5F && c <= 0x7E)
            return kDecGraphics[c - 0x5F];
        return c;
    case Charset::British:
        // The British set differs from ASCII only at '#'.
        return c == '#' ? char32_t(0x00A3) : c;
    case Charset::Ascii:
        break;
    }
    return c;
}

void Terminal::printAscii(const char* text, size_t length) {
    // With ASCII active the whole run goes to the screen as it is.
    if (charsets_[activeCharset_] == Charset::Ascii) {
        screen_.printAscii(text, length);
        return;
    }
    for (size_t i = 0; i < length; ++i) {
        const char32_t mapped = mapCharset(char32_t(uint8_t(text[i])));
        // Characters still below 0x80 after mapping stay on the ASCII path. Mapped ones end the
        // current grapheme cluster before they are printed.
        if (mapped < 0x80) {
            const char ascii = char(mapped);
            screen_.printAscii(&ascii, 1);
        } else {
            screen_.endGraphemeCluster();
            screen_.print(mapped);
        }
    }
}

void Terminal::print(const char32_t* text, size_t length) {
    if (charsets_[activeCharset_] == Charset::Ascii) {
        screen_.print(text, length);
        return;
    }
    // The ASCII among the text goes through the charset; the rest is shown as it is.
    for (size_t i = 0; i < length; ++i) {
        // Only ASCII is remapped, through printAscii, which applies the active set.
        if (text[i] < 0x80) {
            const char ascii = char(text[i]);
            printAscii(&ascii, 1);
        } else {
            screen_.print(text[i]);
        }
    }
}

// ---- controls -----------------------------------------------------------------------

void Terminal::execute(uint8_t control) {
    // Ending the run here also means a REP that follows a control has nothing to repeat.
    screen_.endTextRun();
    switch (control) {
    case 0x07:
        if (onBell)
            onBell();
        break;
    case 0x08:
        screen_.backspace();
        break;
    case 0x09:
        screen_.tab(1);
        break;
    case 0x0A:
    case 0x0B:
    case 0x0C:
        // LF, VT and FF all act as a line feed; in LNM mode they also return the carriage.
        if (modes_.lineFeedNewLine)
            screen_.carriageReturn();
        screen_.lineFeed();
        break;
    case 0x0D:
        screen_.carriageReturn();
        break;
    case 0x0E: // SO: G1 into GL
        activeCharset_ = 1;
        break;
    case 0x0F: // SI: G0 into GL
        activeCharset_ = 0;
        break;
    // The C1 controls 0x84 to 0x8D act like their ESC D, E, H and M forms below.
    case 0x84: // IND
        screen_.lineFeed();
        break;
    case 0x85: // NEL
        screen_.carriageReturn();
        screen_.lineFeed();
        break;
    case 0x88: // HTS
        screen_.setTabStop();
        break;
    case 0x8D: // RI
        screen_.reverseIndex();
        break;
    default:
        break;
    }
}

void Terminal::escDispatch(std::string_view intermediates, char final) {
    screen_.endTextRun();
    if (intermediates.empty()) {
        switch (final) {
        case '7':
            // DECSC saves the packed charset state with the cursor, so DECRC restores both.
            screen_.saveCursor(packedCharsets());
            break;
        case '8':
            unpackCharsets(screen_.restoreCursor());
            break;
        case 'D':
            screen_.lineFeed();
            break;
        case 'E':
            screen_.carriageReturn();
            screen_.lineFeed();
            break;
        case 'H':
            screen_.setTabStop();
            break;
        case 'M':
            screen_.reverseIndex();
            break;
        case 'c':
            // ESC c (RIS) resets everything, title and icon name included.
            fullReset();
            break;
        case '=':
            modes_.applicationKeypad = true;
            break;
        case '>':
            modes_.applicationKeypad = false;
            break;
        default:
            break; // ESC \ (string terminator) and the rest need nothing
        }
        return;
    }
    // Only forms with one intermediate are handled; any others are ignored.
    if (intermediates.size() != 1)
        return;
    const char intermediate = intermediates[0];
    if (intermediate == '#' && final == '8') {
        // ESC # 8 fills the screen with the letter E.
        screen_.fillWithE();
        return;
    }
    // ESC ( designates G0 and ESC ) designates G1. A final '0' selects DEC graphics, 'A' British,
    // and any other final ASCII.
    if (intermediate == '(' || intermediate == ')') {
        Charset charset = Charset::Ascii;
        if (final == '0')
            charset = Charset::DecGraphics;
        else if (final == 'A')
            charset = Charset::British;
        charsets_[intermediate == '(' ? 0 : 1] = charset;
    }
}

void Terminal::csiDispatch(const ControlSequence& s) {
    const char marker = s.privateMarker;
    const char intermediate = s.intermediate();
    const int n = s.get(0, 1);
    // REP repeats the graphic character written just before it; after it, as after any
    // other sequence, there is nothing to repeat.
    if (s.final == 'b' && marker == 0 && intermediate == 0)
        screen_.repeatLastCharacter(n);
    screen_.endTextRun();

    if (marker == '?') {
        // One sequence may switch several modes: CSI ? 1049;2004 h handles each number in turn.
        if (intermediate == 0 && (s.final == 'h' || s.final == 'l')) {
            for (int i = 0; i < s.count; ++i)
                setMode(s.raw(i), true, s.final == 'h');
        } else if (intermediate == '$' && s.final == 'p') {
            // The reply has the form CSI ? mode ; state $ y, with the state taken from modeState.
            const int mode = s.raw(0);
            sendToHost("\x1b[?" + std::to_string(mode) + ";" + std::to_string(modeState(mode, true)) + "$y");
        } else if (intermediate == 0 && s.final == 'J') {
            // The private forms CSI ? J and CSI ? K erase the same way as the plain ones.
            screen_.eraseInDisplay(std::max(0, s.raw(0)));
        } else if (intermediate == 0 && s.final == 'K') {
            screen_.eraseInLine(std::max(0, s.raw(0)));
        } else if (intermediate == 0 && s.final == 'n' && s.raw(0) == 6) {
            reportDeviceStatus(6);
        }
        return;
    }
    if (marker == '>') {
        // Answered only when the first parameter reads as 0.
        if (s.final == 'c' && intermediate == 0 && s.get(0, 0) == 0)
            sendToHost("\x1b[>1;10;0c"); // DA2: a VT220, firmware version 10
        return;
    }
    // Any other private marker ends the sequence unhandled.
    if (marker != 0)
        return;

    if (intermediate == '$' && s.final == 'p') { // DECRQM for ANSI modes
        const int mode = s.raw(0);
        sendToHost("\x1b[" + std::to_string(mode) + ";" + std::to_string(modeState(mode, false)) + "$y");
        return;
    }
    if (intermediate == '!' && s.final == 'p') {
        softReset();
        return;
    }
    if (intermediate != 0)
        return; // DECSCUSR and other sequences with intermediates are not used

    switch (s.final) {
    case '@':
        screen_.insertCharacters(n);
        break;
    case 'A':
        screen_.cursorUp(n);
        break;
    case 'B':
    case 'e':
        screen_.cursorDown(n);
        break;
    case 'C':
    case 'a':
        screen_.cursorForward(n);
        break;
    case 'D':
        screen_.cursorBackward(n);
        break;
    case 'E':
        screen_.cursorDown(n);
        screen_.carriageReturn();
        break;
    case 'F':
        screen_.cursorUp(n);
        screen_.carriageReturn();
        break;
    case 'G':
    case '`':
        // 1-based parameters become 0-based positions: CSI 5 G puts the cursor at column index 4.
        screen_.setCursorColumn(n - 1);
        break;
    case 'H':
    case 'f':
        // The row comes first: CSI 3;7 H moves to row index 2, column index 6.
        screen_.moveCursorTo(s.get(0, 1) - 1, s.get(1, 1) - 1);
        break;
    case 'I':
        // Tab counts are capped at the column count, because no line has more stops than columns.
        screen_.tab(std::min(n, screen_.columns()));
        break;
    case 'J':
        screen_.eraseInDisplay(std::max(0, s.raw(0)));
        break;
    case 'K':
        screen_.eraseInLine(std::max(0, s.raw(0)));
        break;
    case 'L':
        screen_.insertLines(n);
        break;
    case 'M':
        screen_.deleteLines(n);
        break;
    case 'P':
        screen_.deleteCharacters(n);
        break;
    case 'S':
        screen_.scrollUp(n);
        break;
    case 'T':
        // Only the form with at most one parameter scrolls; longer forms are left alone.
        if (s.count <= 1)
            screen_.scrollDown(n);
        break;
    case 'X':
        screen_.eraseCharacters(n);
        break;
    case 'Z':
        screen_.backTab(std::min(n, screen_.columns()));
        break;
    case 'c':
        if (s.get(0, 0) == 0)
            sendToHost("\x1b[?62;22c"); // DA1: VT220 class with ANSI colour
        break;
    case 'd':
        screen_.setCursorRow(n - 1);
        break;
    case 'g':
        // 0 clears the stop at the cursor and 3 clears every stop; other values do nothing.
        if (s.get(0, 0) == 0)
            screen_.clearTabStop();
        else if (s.get(0, 0) == 3)
            screen_.clearAllTabStops();
        break;
    case 'h':
    case 'l':
        for (int i = 0; i < s.count; ++i)
            setMode(s.raw(i), false, s.final == 'h');
        break;
    case 'm':
        selectGraphicRendition(s);
        break;
    case 'n':
        reportDeviceStatus(s.get(0, 0));
        break;
    case 'r': {
        const int top = s.get(0, 1);
        // The bottom falls back to the row count, so CSI r with no parameters covers rows 1 to
        // rows, the whole screen.
        const int bottom = s.get(1, screen_.rows());
        screen_.setScrollRegion(top - 1, bottom - 1);
        break;
    }
    case 's':
        screen_.saveCursor(packedCharsets());
        break;
    case 'u':
        unpackCharsets(screen_.restoreCursor());
        break;
    default:
        break;
    }
}

void Terminal::reportDeviceStatus(int kind) {
    // Kind 5 always answers that the terminal is fine; kinds other than 5 and 6 get no answer.
    if (kind == 5) {
        sendToHost("\x1b[0n");
    } else if (kind == 6) {
        const Cursor& c = screen_.cursor();
        // In origin mode the row counts from the scroll region's top: cursor row 10 with top 4
        // reports 7 (10 − 4 + 1).
        const int row = screen_.isOriginModeOn() ? c.row - screen_.scrollTop() : c.row;
        sendToHost("\x1b[" + std::to_string(row + 1) + ";" + std::to_string(c.column + 1) + "R");
    }
}

// ---- modes --------------------------------------------------------------------------

// A mode switched by SM/RM (ANSI) or DECSET/DECRST (private) and asked for by DECRQM.
// Most are a flag of the terminal's modes; the rest say what setting and resetting do and
// which state they report.
struct Terminal::Mode {
    int number;
    // When set, the mode is this TerminalModes flag and both other members stay unused.
    bool TerminalModes::*flag = nullptr;
    // Used only when flag is null; every entry without a flag has one.
    void (*set)(Terminal&, bool on) = nullptr;
    // The state DECRQM reports; without it (and without a flag) the mode is not reported.
    bool (*isSet)(const Terminal&) = nullptr;
};

const Terminal::Mode* Terminal::findMode(int number, bool isPrivate) {
    using T = Terminal;
    // Both tables are searched linearly, and a number found in neither is unknown.
    static constexpr Mode kAnsiModes[] = {
        {4, nullptr, [](T& t, bool on) { t.screen_.setInsertMode(on); },
         [](const T& t) { return t.screen_.isInsertModeOn(); }},
        {20, &TerminalModes::lineFeedNewLine},
    };
    static constexpr Mode kPrivateModes[] = {
        {1, &TerminalModes::applicationCursorKeys},
        {5, &TerminalModes::reverseVideo},
        {6, nullptr,
         [](T& t, bool on) {
             // Switching origin mode either way homes the cursor, which counts from the region's
             // top once the mode is on.
             t.screen_.setOriginMode(on);
             t.screen_.moveCursorTo(0, 0);
         },
         [](const T& t) { return t.screen_.isOriginModeOn(); }},
        {7, nullptr, [](T& t, bool on) { t.screen_.setAutoWrap(on); },
         [](const T& t) { return t.screen_.isAutoWrapOn(); }},
        {12, &TerminalModes::cursorBlinking},
        {25, &TerminalModes::cursorVisible},
        {47, nullptr,
         [](T& t, bool on) {
             // 47 and 1047 differ only in the argument passed when leaving the alternate screen.
             on ? t.screen_.enterAlternateScreen(false) : t.screen_.leaveAlternateScreen(false);
         },
         &T::isOnAlternateScreen},
        {1047, nullptr,
         [](T& t, bool on) {
             on ? t.screen_.enterAlternateScreen(false) : t.screen_.leaveAlternateScreen(true);
         },
         &T::isOnAlternateScreen},
        // Saving the cursor has no state to report.
        {1048, nullptr,
         [](T& t, bool on) {
             on ? t.screen_.saveCursor(t.packedCharsets()) : t.unpackCharsets(t.screen_.restoreCursor());
         }},
        // Resetting restores the saved cursor even on the main screen, as DEC terminals do.
        {1049, nullptr,
         [](T& t, bool on) {
             if (on) {
                 // Setting 1049 again while already on the alternate screen does nothing, so the
                 // saved cursor is not overwritten.
                 if (!t.screen_.isAlternateScreen()) {
                     t.screen_.saveCursor(t.packedCharsets());
                     t.screen_.enterAlternateScreen(true);
                 }
             } else {
                 // The screen is left first and the cursor restored afterwards, so the restore
                 // lands on the main screen.
                 t.screen_.leaveAlternateScreen(false);
                 t.unpackCharsets(t.screen_.restoreCursor());
             }
         },
         &T::isOnAlternateScreen},
        {1000, nullptr, [](T& t, bool on) { t.setMouseTracking(MouseTracking::Normal, on); },
         [](const T& t) { return t.modes_.mouseTracking == MouseTracking::Normal; }},
        {1002, nullptr, [](T& t, bool on) { t.setMouseTracking(MouseTracking::ButtonEvent, on); },
         [](const T& t) { return t.modes_.mouseTracking == MouseTracking::ButtonEvent; }},
        {1003, nullptr, [](T& t, bool on) { t.setMouseTracking(MouseTracking::AnyEvent, on); },
         [](const T& t) { return t.modes_.mouseTracking == MouseTracking::AnyEvent; }},
        {1004, &TerminalModes::focusEvents},
        {1006, nullptr, [](T& t, bool on) { t.setMouseEncoding(MouseEncoding::Sgr, on); },
         [](const T& t) { return t.modes_.mouseEncoding == MouseEncoding::Sgr; }},
        {1015, nullptr, [](T& t, bool on) { t.setMouseEncoding(MouseEncoding::Urxvt, on); },
         [](const T& t) { return t.modes_.mouseEncoding == MouseEncoding::Urxvt; }},
        {2004, &TerminalModes::bracketedPaste},
    };
    const auto find = [number](const auto& table) -> const Mode* {
        for (const Mode& mode : table) {
            if (mode.number == number)
                return &mode;
        }
        return nullptr;
    };
    return isPrivate ? find(kPrivateModes) : find(kAnsiModes);
}

bool Terminal::isOnAlternateScreen(const Terminal& terminal) {
    return terminal.screen_.isAlternateScreen();
}

// Switching one tracking mode on replaces the others; switching any off stops tracking.
void Terminal::setMouseTracking(MouseTracking tracking, bool on) {
    modes_.mouseTracking = on ? tracking : MouseTracking::Off;
}

// Switching an encoding off returns to the default only when it is the one in use.
void Terminal::setMouseEncoding(MouseEncoding encoding, bool on) {
    if (on)
        modes_.mouseEncoding = encoding;
    else if (modes_.mouseEncoding == encoding)
        modes_.mouseEncoding = MouseEncoding::Default;
}

void Terminal::setMode(int number, bool isPrivate, bool on) {
    const Mode* mode = findMode(number, isPrivate);
    if (!mode)
        return;
    // Flag modes are written directly; every entry without a flag has a setter.
    if (mode->flag)
        modes_.*mode->flag = on;
    else
        mode->set(*this, on);
}

// DECRQM answer: 1 set, 2 reset, 0 not recognised.
int Terminal::modeState(int number, bool isPrivate) const {
    const Mode* mode = findMode(number, isPrivate);
    if (!mode)
        return 0;
    // 1048 has neither a flag nor isSet, so it reports 0 although setMode knows it.
    if (mode->flag)
        return modes_.*mode->flag ? 1 : 2;
    if (mode->isSet)
        return mode->isSet(*this) ? 1 : 2;
    return 0;
}

void Terminal::selectGraphicRendition(const ControlSequence& s) {
    // CSI m with no parameters resets the pen as SGR 0 does.
    if (s.count == 0) {
        screen_.setPen(Pen{});
        return;
    }
    // Changes accumulate on a copy that is stored once at the end, or at the early return below.
    Pen pen = screen_.pen();
    for (int i = 0; i < s.count; ++i) {
        const int code = std::max(0, s.values[i]);
        int groupEnd = i + 1; // sub-parameters belong to the parameter before them
        while (groupEnd < s.count && s.isSubParameter[groupEnd])
            ++groupEnd;
        const bool hasSub = groupEnd > i + 1;
        switch (code) {
        case 0:
            pen = Pen{};
            break;
        case 1:
            pen.attributes |= kBold;
            break;
        case 2:
            pen.attributes |= kDim;
            break;
        case 3:
            pen.attributes |= kItalic;
            break;
        case 4:
            // 4:0 is the colon form for no underline; 4:3 and other styles draw a plain underline.
            if (hasSub && s.values[i + 1] == 0)
                pen.attributes &= uint8_t(~kUnderline);
            else
                pen.attributes |= kUnderline;
            break;
        case 5:
        case 6:
            pen.attributes |= kBlink;
            break;
        case 7:
            pen.attributes |= kInverse;
            break;
        case 8:
            pen.attributes |= kInvisible;
            break;
        case 9:
            pen.attributes |= kStrikethrough;
            break;
        case 21:
            pen.attributes |= kUnderline; // double underline, drawn as underline
            break;
        case 22:
            pen.attributes &= uint8_t(~(kBold | kDim));
            break;
        case 23:
            pen.attributes &= uint8_t(~kItalic);
            break;
        case 24:
            pen.attributes &= uint8_t(~kUnderline);
            break;
        case 25:
            pen.attributes &= uint8_t(~kBlink);
            break;
        case 27:
            pen.attributes &= uint8_t(~kInverse);
            break;
        case 28:
            pen.attributes &= uint8_t(~kInvisible);
            break;
        case 29:
            pen.attributes &= uint8_t(~kStrikethrough);
            break;
        case 39:
            pen.fg = {};
            break;
        case 49:
            pen.bg = {};
            break;
        case 38:
        case 48:
        case 58: {
            CellColor ignored;
            // SGR 58 (underline colour) is still parsed so the list stays in step, but the result
            // goes to a discarded colour.
            CellColor& target = code == 38 ? pen.fg : code == 48 ? pen.bg : ignored;
            if (hasSub) {
                readColonColor(s, i + 1, groupEnd, target);
            } else {
                // The semicolon form takes its values from the following parameters, so groupEnd
                // moves past them. With 38;5;196 it becomes i + 3 and reading resumes after the
                // 196.
                const int used = readSemicolonColor(s, i + 1, target);
                if (used < 0) {
                    screen_.setPen(pen);
                    return; // a broken colour makes the rest unreadable
                }
                groupEnd = i + 1 + used;
            }
            break;
        }
        default:
            // 30–37 and 40–47 select palette entries 0–7, and the bright 90–97 and 100–107 select
            // 8–15: 94 gives foreground index 12. Unknown codes change nothing.
            if (code >= 30 && code <= 37)
                pen.fg = CellColor::indexed(uint8_t(code - 30));
            else if (code >= 40 && code <= 47)
                pen.bg = CellColor::indexed(uint8_t(code - 40));
            else if (code >= 90 && code <= 97)
                pen.fg = CellColor::indexed(uint8_t(code - 90 + 8));
            else if (code >= 100 && code <= 107)
                pen.bg = CellColor::indexed(uint8_t(code - 100 + 8));
            break;
        }
        // Skips the sub-parameters or colour values consumed above; the loop's ++i then lands on
        // the next group.
        i = groupEnd - 1;
    }
    screen_.setPen(pen);
}

void Terminal::oscDispatch(std::string_view data) {
    screen_.endTextRun();
    // An OSC string without ';' names no command and is ignored.
    const size_t separator = data.find(';');
    if (separator == std::string_view::npos)
        return;
    const std::string_view command = data.substr(0, separator);
    if (command == "8") {
        // A string that reached the parser's length limit may have been cut, so it is passed on as
        // truncated.
        hyperlink(data.substr(separator + 1), data.size() >= VtParser::kMaxStringLength);
        return;
    }
    const std::string text(data.substr(separator + 1));
    // OSC 52 (a program writing the local clipboard) is deliberately not honoured.
    if (command == "0" || command == "2") {
        // OSC 0 sets both the title and the icon name, 2 only the title and 1 only the icon name.
        // Only title changes reach onTitleChanged.
        title_ = text;
        if (command == "0")
            iconName_ = text;
        if (onTitleChanged)
            onTitleChanged(title_);
    } else if (command == "1") {
        iconName_ = text;
    }
}

namespace {

// Printable ASCII without the space: what a URI or a link id may be made of.
bool isUriText(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

// The value of `id=` among OSC 8's colon-separated parameters; empty without one.
std::string_view linkId(std::string_view parameters) {
    while (!parameters.empty()) {
        const size_t colon = parameters.find(':');
        const std::string_view parameter = parameters.substr(0, colon);
        // The first id= parameter wins: "a=b:id=x:id=y" gives "x".
        if (parameter.starts_with("id="))
            return parameter.substr(3);
        if (colon == std::string_view::npos)
            break;
        parameters.remove_prefix(colon + 1);
    }
    return {};
}

} // namespace

// OSC 8 ; parameters ; URI: the text that follows links to URI, until an OSC 8 with an
// empty URI. A malformed one (no URI part, a URI or id too long or with controls or
// blanks, or a string the parser had to cut) links nothing, and ends any link open, so
// that the text after it is not credited to the previous address.
void Terminal::hyperlink(std::string_view body, bool truncated) {
    const size_t separator = body.find(';');
    // Without a second ';' there is no URI part, and the OSC is treated as malformed.
    const bool formed = !truncated && separator != std::string_view::npos;
    const std::string_view uri = formed ? body.substr(separator + 1) : std::string_view();
    const std::string_view id = formed ? linkId(body.substr(0, separator)) : std::string_view();
    // An empty URI passes these checks, so OSC 8 ;; ends the link. A malformed OSC also ends up
    // with an empty URI and ends any open link.
    const bool valid = uri.size() <= HyperlinkTable::kMaxUriLength &&
                       id.size() <= HyperlinkTable::kMaxIdLength && isUriText(uri) && isUriText(id);
    screen_.setHyperlink(valid ? uri : std::string_view(), valid ? id : std::string_view());
}

void Terminal::dcsDispatch(const ControlSequence&, std::string_view) {
    screen_.endTextRun();
    // No device control string is answered (no DECRQSS, no sixel).
}

// ---- resets -------------------------------------------------------------------------

uint8_t Terminal::packedCharsets() const {
    // Two bits hold each designated set and bit 4 holds which of them is shifted in.
    return uint8_t(uint8_t(charsets_[0]) | uint8_t(charsets_[1]) << 2 | activeCharset_ << 4);
}

void Terminal::unpackCharsets(uint8_t packed) {
    // Values above the last charset are clamped to it, and only bit 4 decides the active set.
    charsets_[0] = Charset(std::min(packed & 3, 2));
    charsets_[1] = Charset(std::min((packed >> 2) & 3, 2));
    activeCharset_ = (packed >> 4) & 1;
}

void Terminal::softReset() {
    screen_.softReset();
    const bool bracketed = modes_.bracketedPaste;
    const MouseTracking tracking = modes_.mouseTracking;
    const MouseEncoding encoding = modes_.mouseEncoding;
    const bool focus = modes_.focusEvents;
    modes_ = TerminalModes{};
    // DECSTR leaves the xterm extensions (mouse, focus, paste) as they were.
    modes_.bracketedPaste = bracketed;
    modes_.mouseTracking = tracking;
    modes_.mouseEncoding = encoding;
    modes_.focusEvents = focus;
    // Both sets return to ASCII with G0 shifted in.
    charsets_[0] = charsets_[1] = Charset::Ascii;
    activeCharset_ = 0;
}

void Terminal::fullReset() {
    // Unlike softReset(), this returns every mode to its default, the mouse, focus and paste modes
    // included.
    screen_.reset();
    modes_ = TerminalModes{};
    charsets_[0] = charsets_[1] = Charset::Ascii;
    activeCharset_ = 0;
    title_.clear();
    iconName_.clear();
}

} // namespace corvane::terminal
