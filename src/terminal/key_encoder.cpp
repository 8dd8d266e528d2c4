/*
 * Turns special keys, typed characters, keypad keys and mouse events into the bytes a terminal
 * sends to its host. encodeKey gives each special key one of two shapes: letterKey for the cursor
 * keys, Home, End and F1–F4, or tildeKey for the numbered keys. Both fold the modifiers into a
 * single parameter, and keys without such a parameter get Alt as an ESC prefix through withAlt.
 * encodeKeypad falls back to encodeKey or encodeCharacter outside application keypad mode.
 * encodeMouse builds one button code and writes it as an SGR, urxvt or default byte report.
 */
#include "terminal/key_encoder.h"

#include "terminal/utf8_decoder.h"

namespace corvane::terminal {

namespace {

constexpr const char* kEsc = "\x1b";

// Shift, Alt and Ctrl add 1, 2 and 4 to a base of 1. Ctrl+Shift gives 1 + 1 + 4 = 6, so
// Ctrl+Shift+Up becomes ESC [1;6A.
int modifierParameter(unsigned modifiers) {
    return 1 + ((modifiers & kShiftModifier) ? 1 : 0) + ((modifiers & kAltModifier) ? 2 : 0) +
           ((modifiers & kCtrlModifier) ? 4 : 0);
}

// Keys ending in a letter: CSI <letter> or SS3 <letter>, CSI 1;m <letter> with modifiers.
std::string letterKey(char letter, unsigned modifiers, bool useSs3) {
    // Any modifier selects the CSI form, even in application mode, because SS3 has no room for a
    // parameter.
    if (modifiers != kNoModifier)
        return std::string("\x1b[1;") + std::to_string(modifierParameter(modifiers)) + letter;
    return std::string(useSs3 ? "\x1bO" : "\x1b[") + letter;
}

// Keys ending in '~': CSI n ~, CSI n;m ~ with modifiers.
std::string tildeKey(int number, unsigned modifiers) {
    std::string out = "\x1b[";
    out += std::to_string(number);
    if (modifiers != kNoModifier) {
        out += ';';
        out += std::to_string(modifierParameter(modifiers));
    }
    out += '~';
    return out;
}

// Prepends ESC when Alt is held: Alt+Enter sends ESC CR and Alt+Shift+Tab sends ESC ESC [Z.
std::string withAlt(std::string bytes, unsigned modifiers) {
    return (modifiers & kAltModifier) ? kEsc + bytes : bytes;
}

} // namespace

std::string encodeKey(TerminalKey key, unsigned modifiers, bool applicationCursorKeys) {
    switch (key) {
    case TerminalKey::Enter:
        return withAlt("\r", modifiers);
    case TerminalKey::Tab:
        // Any Shift turns Tab into the back-tab CSI Z; Ctrl is ignored for Tab.
        if (modifiers & kShiftModifier)
            return withAlt("\x1b[Z", modifiers);
        return withAlt("\t", modifiers);
    case TerminalKey::Backspace:
        // Ctrl+Backspace sends BS so that shells can tell it apart (word rub-out).
        return withAlt((modifiers & kCtrlModifier) ? "\x08" : "\x7f", modifiers);
    case TerminalKey::Escape:
        return withAlt(kEsc, modifiers);
    case TerminalKey::Up:
        // Home and End use the same letter form as the arrows: ESC [H or ESC OH, and ESC [F or ESC
        // OF.
        return letterKey('A', modifiers, applicationCursorKeys);
    case TerminalKey::Down:
        return letterKey('B', modifiers, applicationCursorKeys);
    case TerminalKey::Right:
        return letterKey('C', modifiers, applicationCursorKeys);
    case TerminalKey::Left:
        return letterKey('D', modifiers, applicationCursorKeys);
    case TerminalKey::Home:
        return letterKey('H', modifiers, applicationCursorKeys);
    case TerminalKey::End:
        return letterKey('F', modifiers, applicationCursorKeys);
    case TerminalKey::Insert:
        return tildeKey(2, modifiers);
    case TerminalKey::Delete:
        return tildeKey(3, modifiers);
    case TerminalKey::PageUp:
        return tildeKey(5, modifiers);
    case TerminalKey::PageDown:
        return tildeKey(6, modifiers);
    case TerminalKey::F1:
        // Unmodified F1–F4 always use SS3 (ESC OP to ESC OS) whatever the cursor-key mode. With
        // modifiers they become ESC [1;m P to S.
        return letterKey('P', modifiers, true);
    case TerminalKey::F2:
        return letterKey('Q', modifiers, true);
    case TerminalKey::F3:
        return letterKey('R', modifiers, true);
    case TerminalKey::F4:
        return letterKey('S', modifiers, true);
    case TerminalKey::F5:
        // The tilde numbers skip 16 and 22: F5 is 15, F6 is 17 and F11 is 23.
        return tildeKey(15, modifiers);
    case TerminalKey::F6:
        return tildeKey(17, modifiers);
    case TerminalKey::F7:
        return tildeKey(18, modifiers);
    case TerminalKey::F8:
        return tildeKey(19, modifiers);
    case TerminalKey::F9:
        return tildeKey(20, modifiers);
    case TerminalKey::F10:
        return tildeKey(21, modifiers);
    case TerminalKey::F11:
        return tildeKey(23, modifiers);
    case TerminalKey::F12:
        return tildeKey(24, modifiers);
    }
    // Reached only for a value outside the enumeration, which yields empty bytes.
    return {};
}

std::string encodeKeypad(char key, unsigned modifiers, bool applicationKeypad) {
    // In numeric mode the keypad acts like the main keyboard: its Enter goes through encodeKey,
    // with LNM not applied, and digits and operators are sent as characters.
    if (!applicationKeypad) {
        if (key == '\r')
            return encodeKey(TerminalKey::Enter, modifiers, false);
        return encodeCharacter(char32_t(key), modifiers);
    }
    char final = 0;
    // Digits map to the SS3 finals p to y: '7' gives 'p' + 7 = 'w', so ESC Ow.
    if (key >= '0' && key <= '9')
        final = char('p' + (key - '0'));
    else if (key == '\r')
        final = 'M';
    else if (key == '*')
        final = 'j';
    else if (key == '+')
        final = 'k';
    else if (key == ',')
        final = 'l';
    else if (key == '-')
        final = 'm';
    else if (key == '.')
        final = 'n';
    else if (key == '/')
        final = 'o';
    else
        return encodeCharacter(char32_t(key), modifiers);
    // The SS3 form carries no modifiers, so Shift, Alt and Ctrl are dropped here.
    return std::string("\x1bO") + final;
}

std::string encodeCharacter(char32_t character, unsigned modifiers) {
    std::string bytes;
    if (modifiers & kCtrlModifier) {
        // Lower-case letters are folded to upper case, so Ctrl+a and Ctrl+A both give 0x01 ('A' −
        // '@').
        char32_t upper = (character >= 'a' && character <= 'z') ? character - 32 : character;
        if (upper >= '@' && upper <= '_')
            bytes.push_back(char(upper - '@'));
        else if (character == ' ' || character == '2')
            bytes.push_back('\0');
        else if (character == '?' || character == '8')
            bytes.push_back('\x7f');
        else if (character >= '3' && character <= '7')
            bytes.push_back(char(0x1b + (character - '3'))); // Ctrl+3..7 as ESC FS GS RS US
        else if (character == '/')
            bytes.push_back('\x1f');
        else
            appendUtf8(bytes, character);
    } else {
        appendUtf8(bytes, character);
    }
    // Alt is applied after the Ctrl mapping, so Ctrl+Alt+c gives ESC 0x03.
    return withAlt(std::move(bytes), modifiers);
}

std::string encodeMouse(const MouseEvent& event, MouseEncoding encoding) {
    // Buttons are 0–2, no button is 3 and the wheel is 64 or 65; the steps below add bits on top
    // of that.
    int code = 0;
    switch (event.button) {
    case MouseButton::Left:
        code = 0;
        break;
    case MouseButton::Middle:
        code = 1;
        break;
    case MouseButton::Right:
        code = 2;
        break;
    case MouseButton::None:
        code = 3;
        break;
    case MouseButton::WheelUp:
        code = 64;
        break;
    case MouseButton::WheelDown:
        code = 65;
        break;
    }
    // Outside the SGR encoding a release names no button.
    if (event.action == MouseAction::Release && encoding != MouseEncoding::Sgr)
        code = 3;
    // Motion adds 32, Shift 4, Alt 8 and Ctrl 16. A Ctrl drag with the left button gives 0 + 32 +
    // 16 = 48.
    if (event.action == MouseAction::Motion)
        code += 32;
    if (event.modifiers & kShiftModifier)
        code += 4;
    if (event.modifiers & kAltModifier)
        code += 8;
    if (event.modifiers & kCtrlModifier)
        code += 16;
    // Reports count cells from 1.
    const int x = event.column + 1;
    const int y = event.row + 1;
    switch (encoding) {
    case MouseEncoding::Sgr:
        // SGR keeps the button on release and tells press from release by the final M or m.
        return "\x1b[<" + std::to_string(code) + ";" + std::to_string(x) + ";" + std::to_string(y) +
               (event.action == MouseAction::Release ? "m" : "M");
    case MouseEncoding::Urxvt:
        // urxvt keeps the default encoding's offset of 32 on the code but writes the coordinates
        // in decimal.
        return "\x1b[" + std::to_string(code + 32) + ";" + std::to_string(x) + ";" + std::to_string(y) + "M";
    case MouseEncoding::Default:
        break;
    }
    // The default encoding sends each value as one byte offset by 32. 223 + 32 = 255 is the
    // largest value a byte holds, so farther cells produce an empty report.
    if (x > 223 || y > 223)
        return {};
    std::string out = "\x1b[M";
    out.push_back(char(32 + code));
    out.push_back(char(32 + x));
    out.push_back(char(32 + y));
    return out;
}

} // namespace corvane::terminal
