#pragma once
// The terminal palette record, the built-in presets and the stored form of a custom
// palette. Pure values: no state, no input or output.
#include <QString>
#include <QStringView>

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// A colour as 32-bit ARGB: alpha in bits 24-31, then red, green, blue.
using Argb = std::uint32_t;

// The 23 palette slots, in their fixed order (also the order of the JSON keys and of the
// swatch list in the appearance sheet).
enum class TerminalColorSlot : std::uint8_t {
    cursor,
    selection,
    foreground,
    background,
    black,
    red,
    green,
    yellow,
    blue,
    magenta,
    cyan,
    white,
    brightBlack,
    brightRed,
    brightGreen,
    brightYellow,
    brightBlue,
    brightMagenta,
    brightCyan,
    brightWhite,
    searchHitBackground,
    searchHitBackgroundCurrent,
    searchHitForeground,
};

inline constexpr std::size_t kTerminalColorSlotCount = 23;

// Slot keys in slot order, as used in the custom-colours JSON.
inline constexpr std::array<std::string_view, kTerminalColorSlotCount> kTerminalColorSlotKeys = {
    "cursor",
    "selection",
    "foreground",
    "background",
    "black",
    "red",
    "green",
    "yellow",
    "blue",
    "magenta",
    "cyan",
    "white",
    "brightBlack",
    "brightRed",
    "brightGreen",
    "brightYellow",
    "brightBlue",
    "brightMagenta",
    "brightCyan",
    "brightWhite",
    "searchHitBackground",
    "searchHitBackgroundCurrent",
    "searchHitForeground",
};

std::string_view slotKey(TerminalColorSlot slot);
// The slot with exactly this key (case-sensitive), or none.
std::optional<TerminalColorSlot> slotForKey(std::string_view key);

// The terminal palette: 23 colours. Immutable; a changed palette is a new value.
class TerminalColors {
public:
    using Values = std::array<Argb, kTerminalColorSlotCount>;

    // Values in slot order.
    constexpr explicit TerminalColors(const Values& values) : m_values(values) {}

    Argb operator[](TerminalColorSlot slot) const { return m_values[static_cast<std::size_t>(slot)]; }
    const Values& values() const { return m_values; }

    // A copy with one slot replaced.
    TerminalColors with(TerminalColorSlot slot, Argb value) const;

    Argb cursor() const { return (*this)[TerminalColorSlot::cursor]; }
    Argb selection() const { return (*this)[TerminalColorSlot::selection]; }
    Argb foreground() const { return (*this)[TerminalColorSlot::foreground]; }
    Argb background() const { return (*this)[TerminalColorSlot::background]; }
    // ANSI colour 0-15 (black ... brightWhite).
    Argb ansi(int index) const { return m_values.at(static_cast<std::size_t>(index) + 4); }
    Argb searchHitBackground() const { return (*this)[TerminalColorSlot::searchHitBackground]; }
    Argb searchHitBackgroundCurrent() const { return (*this)[TerminalColorSlot::searchHitBackgroundCurrent]; }
    Argb searchHitForeground() const { return (*this)[TerminalColorSlot::searchHitForeground]; }

    friend bool operator==(const TerminalColors&, const TerminalColors&) = default;

private:
    Values m_values;
};

struct TerminalThemePreset {
    QString id;    // stable identifier kept in the preferences
    QString label; // shown to the user
    TerminalColors colors;
};

// The seven built-in presets in chooser order; built once, on first use.
const std::vector<TerminalThemePreset>& terminalThemePresets();

// The first preset whose id equals `id` exactly, or nullptr.
const TerminalThemePreset* presetById(QStringView id);

inline const QString kWhiteOnBlackPresetId = QStringLiteral("white_on_black");
inline const QString kCustomPresetId = QStringLiteral("custom");

// Slot key -> colour value. Iteration follows insertion order, so an encoded palette lists
// its keys in slot order.
using ThemeColorMap = nlohmann::ordered_map<std::string, std::int64_t>;

// Exactly the 23 slot keys in slot order, each value 0..4294967295.
ThemeColorMap encodeTheme(const TerminalColors& colors);

// Needs an entry for every slot key; other keys are ignored. Only the low 32 bits of
// each value count.
std::optional<TerminalColors> decodeThemeFromMap(const ThemeColorMap& map);

// The stored text of a custom palette: the encoded map as compact JSON, e.g.
// {"cursor":4294967295,"selection":1157627903,...}.
std::string encodeCustomColorsJson(const TerminalColors& colors);

// Reads a stored custom palette: a JSON object whose values are all numbers (fractions
// are dropped) and which decodes with decodeThemeFromMap. Anything else gives none.
std::optional<TerminalColors> decodeCustomColorsJson(std::string_view text);

} // namespace corvane
