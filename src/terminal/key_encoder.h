#pragma once

#include <cstdint>
#include <string>

namespace corvane::terminal {

// Keys that are not plain characters.
enum class TerminalKey {
    Enter,
    Tab,
    Backspace,
    Escape,
    Up,
    Down,
    Left,
    Right,
    Home,
    End,
    Insert,
    Delete,
    PageUp,
    PageDown,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
};

enum KeyModifier : unsigned {
    kNoModifier = 0,
    kShiftModifier = 1,
    kAltModifier = 2,
    kCtrlModifier = 4,
};

// Bytes a key sends, by xterm's conventions: cursor keys as CSI or (in application cursor
// mode) SS3, modifiers as the parameter 1 + Shift + 2·Alt + 4·Ctrl, Backspace as DEL,
// Enter as CR, Shift+Tab as CSI Z, Alt as an ESC prefix where no parameter carries it.
std::string encodeKey(TerminalKey key, unsigned modifiers, bool applicationCursorKeys);

// Bytes a key of the numeric keypad sends ('0'-'9', '.', '+', '-', '*', '/', '\r' for its
// Enter): in application keypad mode the SS3 sequences, otherwise the character itself.
std::string encodeKeypad(char key, unsigned modifiers, bool applicationKeypad);

// Bytes a typed character sends: itself in UTF-8; with Ctrl, the C0 control for letters
// and @ [ \ ] ^ _ ? space; with Alt, prefixed by ESC.
std::string encodeCharacter(char32_t character, unsigned modifiers);

enum class MouseTracking { Off, Normal, ButtonEvent, AnyEvent }; // off, 1000, 1002, 1003
enum class MouseEncoding { Default, Sgr, Urxvt };                // X10 bytes, 1006, 1015

enum class MouseButton { Left, Middle, Right, None, WheelUp, WheelDown };
enum class MouseAction { Press, Release, Motion };

struct MouseEvent {
    MouseButton button = MouseButton::Left;
    MouseAction action = MouseAction::Press;
    int column = 0; // 0-based cell
    int row = 0;
    unsigned modifiers = kNoModifier;
};

// The report for a mouse event in the given encoding, or empty when the default encoding
// cannot express the position (beyond column or row 223).
std::string encodeMouse(const MouseEvent& event, MouseEncoding encoding);

} // namespace corvane::terminal
