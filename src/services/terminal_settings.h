#pragma once
// The terminal palette every session draws with, and which preset it came from, the
// scroll-back length and the font size; kept in the preferences store so that they survive
// restarts.
//
// Operations change the in-memory fields at once, write the preferences, then announce
// through changed(). Preference writes are short synchronous file updates, so the returned
// futures are already finished; a failed write fails the future with StorageError, after
// the in-memory fields have changed, and nothing is announced.
#include "terminal/terminal_theme_catalog.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <memory>

namespace corvane {

class Preferences;

class TerminalSettings : public QObject {
    Q_OBJECT
public:
    static inline const QString kPresetIdKey = QStringLiteral("terminal_preset_id");
    static inline const QString kCustomColorsKey = QStringLiteral("terminal_custom_colors_json");
    static inline const QString kScrollbackLinesKey = QStringLiteral("terminal_scrollback_lines");
    static inline const QString kFontSizeKey = QStringLiteral("terminal_font_size");
    // The terminal's own default and largest scroll-back (checked in the source).
    static constexpr int kDefaultScrollbackLines = 1000;
    static constexpr int kMaxScrollbackLines = 100000;
    static constexpr int kDefaultFontSize = 13;
    static constexpr int kMinFontSize = 6;
    static constexpr int kMaxFontSize = 48;

    explicit TerminalSettings(QObject* parent = nullptr);
    ~TerminalSettings() override;

    // The palette in use; white on black until load() runs.
    const TerminalColors& colors() const { return m_colors; }
    // The chosen preset's id, or "custom" (a custom palette may also keep the id stored
    // beside it, see load()).
    const QString& presetId() const { return m_presetId; }
    bool usesCustomColors() const { return m_usesCustomColors; }
    // Lines each terminal keeps above its screen (0..kMaxScrollbackLines).
    int scrollbackLines() const { return m_scrollbackLines; }
    // The terminal font's size in pixels (kMinFontSize..kMaxFontSize).
    int fontSize() const { return m_fontSize; }

    // Reads the preferences and announces. Never fails: unreadable stored colours are
    // left in the store untouched and the stored preset (or white on black) is used; an
    // unreadable number gives its default, one out of range is clamped.
    QFuture<void> load();

    // Switches to a preset and stores the choice, removing any stored custom palette.
    // An unknown id changes, writes and announces nothing.
    QFuture<void> applyPreset(const QString& id);

    // Switches to the palette as a custom palette and stores it.
    QFuture<void> applyCustomTheme(const TerminalColors& colors);

    // Changes one slot of the current palette and stores the result as a custom palette.
    // A key that names no slot leaves the colours as they are (but still stores them as
    // custom).
    QFuture<void> updateSingleColor(const QString& slotKey, Argb argb);

    // Store the value, clamped to its range, and announce; the value it already has
    // changes, writes and announces nothing.
    QFuture<void> setScrollbackLines(int lines);
    QFuture<void> setFontSize(int pixels);

signals:
    // Announced once per change, after the change and its writes.
    void changed();

private:
    std::unique_ptr<Preferences> m_preferences;
    TerminalColors m_colors;
    QString m_presetId;
    bool m_usesCustomColors = false;
    int m_scrollbackLines = kDefaultScrollbackLines;
    int m_fontSize = kDefaultFontSize;
};

} // namespace corvane
