/*
 * Builds the application's two themes, each a palette paired with a style sheet, and installs the
 * dark one. The dark style sheet is a template whose @-named placeholders are filled from the
 * shared color constants. corvaneDarkTheme pairs that sheet with a palette built from the same
 * constants. corvaneLightTheme sets fixed colors around the light seed and no style sheet.
 * applyDarkTheme switches to the Fusion style when it can be created, then sets the dark palette
 * and sheet.
 */
#include "theme/app_theme.h"

#include "theme/colors.h"

#include <QApplication>
#include <QFont>
#include <QStyleFactory>

namespace corvane {

namespace {

// Formats as #rrggbb; HexRgb drops the alpha channel, so translucent colors go through rgba()
// instead.
QString hex(QRgb rgb) {
    return QColor::fromRgba(rgb).name(QColor::HexRgb);
}

// Spells out all four channels as integers, alpha included, e.g. QColor(255, 255, 255, 18) gives
// rgba(255,255,255,18).
QString rgba(const QColor& color) {
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

// Cards are flat with radius 12 and a 1-px line border; inputs are filled, radius 10,
// 1-px line border that turns accent (1.5 px, drawn as 2 on whole pixels) when focused;
// filled and outlined buttons have radius 10.
QString darkStyleSheet() {
    // The focused border is 1 px wider, so padding shrinks by 1 px on each side to keep the
    // content from shifting: 8px 10px becomes 7px 9px.
    QString css = QStringLiteral(R"(
QWidget { color: @text; font-size: 14px; }
QMainWindow, QWidget#HomeScreen { background: @window; }
QToolTip { background: @card; color: @text; border: 1px solid @line; padding: 4px 8px; }
QFrame#Card { background: @card; border: 1px solid @line; border-radius: 12px; }
QFrame#VerticalLine, QFrame#HorizontalLine { background: @line; border: none; }
QLineEdit, QPlainTextEdit, QTextEdit, QComboBox, QSpinBox {
    background: @window; border: 1px solid @line; border-radius: 10px; padding: 8px 10px;
    selection-background-color: @accentSelection;
}
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QComboBox:focus, QSpinBox:focus {
    border: 2px solid @accent; padding: 7px 9px;
}
QSpinBox::up-button, QSpinBox::down-button { width: 0; border: none; }
QPushButton { border-radius: 10px; padding: 9px 16px; font-weight: 600; }
QDialogButtonBox { dialogbuttonbox-buttons-have-icons: 0; }
QPushButton[variant="filled"] { background: @accent; color: @onAccent; border: none; }
QPushButton[variant="filled"]:hover { background: @accentHover; }
QPushButton[variant="filled"]:disabled { background: @line; color: @muted; }
QPushButton[variant="outlined"] { background: transparent; color: @muted; border: 1px solid @line; }
QPushButton[variant="outlined"]:hover { background: @hover; }
QPushButton[variant="text"] { background: transparent; color: @accent; border: none; }
QToolButton { background: transparent; border: none; border-radius: 8px; padding: 6px; }
QToolButton:hover { background: @hover; }
QScrollArea { background: transparent; border: none; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 0; }
QScrollBar::handle:vertical { background: @line; border-radius: 5px; min-height: 24px; }
QScrollBar:horizontal { background: transparent; height: 10px; margin: 0; }
QScrollBar::handle:horizontal { background: @line; border-radius: 5px; min-width: 24px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
QMenu { background: @card; border: 1px solid @line; border-radius: 10px; padding: 6px; }
QMenu::item { padding: 8px 16px; border-radius: 6px; }
QMenu::item:selected { background: @hover; }
)");
    // Longer placeholders are replaced before their prefixes: @accent also matches the start of
    // @accentSelection and @accentHover, so replacing it first would corrupt them.
    css.replace("@accentSelection", rgba(colors::withOpacity(colors::accent, 0.35)));
    // lighter(110) raises the brightness by 10% for the hover shade.
    css.replace("@accentHover", QColor::fromRgba(colors::accent).lighter(110).name());
    css.replace("@onAccent", hex(colors::onAccent));
    css.replace("@accent", hex(colors::accent));
    css.replace("@window", hex(colors::windowBackground));
    css.replace("@card", hex(colors::card));
    css.replace("@line", hex(colors::line));
    css.replace("@muted", hex(colors::muted));
    css.replace("@text", hex(colors::text));
    // A white overlay at alpha 18 of 255 (about 7%) lightens whatever lies beneath on hover.
    css.replace("@hover", rgba(QColor(255, 255, 255, 18)));
    return css;
}

} // namespace

AppTheme corvaneDarkTheme() {
    QPalette p;
    const QColor accent = QColor::fromRgba(colors::accent);
    p.setColor(QPalette::Window, QColor::fromRgba(colors::windowBackground));
    p.setColor(QPalette::WindowText, QColor::fromRgba(colors::text));
    // Base shares the window color, matching the style sheet's input background, so fields and
    // views blend with the window.
    p.setColor(QPalette::Base, QColor::fromRgba(colors::windowBackground));
    p.setColor(QPalette::AlternateBase, QColor::fromRgba(colors::surface));
    p.setColor(QPalette::Text, QColor::fromRgba(colors::text));
    p.setColor(QPalette::PlaceholderText, QColor::fromRgba(colors::muted));
    p.setColor(QPalette::Button, QColor::fromRgba(colors::card));
    p.setColor(QPalette::ButtonText, QColor::fromRgba(colors::text));
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, QColor::fromRgba(colors::onAccent));
    p.setColor(QPalette::ToolTipBase, QColor::fromRgba(colors::card));
    p.setColor(QPalette::ToolTipText, QColor::fromRgba(colors::text));
    p.setColor(QPalette::Link, accent);
    p.setColor(QPalette::Mid, QColor::fromRgba(colors::line));
    p.setColor(QPalette::Dark, QColor::fromRgba(colors::surface));
    // Roles set without a group apply to every group; these three override only the Disabled group
    // so disabled text reads muted.
    p.setColor(QPalette::Disabled, QPalette::Text, QColor::fromRgba(colors::muted));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor::fromRgba(colors::muted));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor::fromRgba(colors::muted));
    return {p, darkStyleSheet()};
}

AppTheme corvaneLightTheme() {
    QPalette p;
    const QColor seed = QColor::fromRgba(colors::lightSeed);
    p.setColor(QPalette::Window, QColor(0xFB, 0xF8, 0xFF));
    p.setColor(QPalette::WindowText, QColor(0x1A, 0x1B, 0x21));
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Text, QColor(0x1A, 0x1B, 0x21));
    p.setColor(QPalette::Button, QColor(0xE9, 0xE7, 0xF0));
    p.setColor(QPalette::ButtonText, QColor(0x1A, 0x1B, 0x21));
    p.setColor(QPalette::Highlight, seed);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, seed);
    // No style sheet: the light theme relies on the palette and the current style alone.
    return {p, QString()};
}

void applyDarkTheme(QApplication& app) {
    // QStyleFactory::create returns null when the style is unknown, leaving the current style in
    // place.
    if (auto* fusion = QStyleFactory::create(QStringLiteral("Fusion")))
        QApplication::setStyle(fusion);
    const AppTheme theme = corvaneDarkTheme();
    QApplication::setPalette(theme.palette);
    app.setStyleSheet(theme.styleSheet);
}

} // namespace corvane
