/*
 * Holds the palette's slot keys, the seven built-in presets and two stored forms of a palette. A
 * slot's position in the TerminalColorSlot enum is its index into both kTerminalColorSlotKeys and
 * TerminalColors::Values, so every lookup here relies on the two lists keeping the same order.
 * encodeTheme and decodeThemeFromMap convert between a palette and an ordered key-to-integer map.
 * The JSON functions wrap that map, so the text written by encodeCustomColorsJson is read back by
 * decodeCustomColorsJson through the same map.
 */
#include "terminal/terminal_theme_catalog.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvane {

std::string_view slotKey(TerminalColorSlot slot) {
    return kTerminalColorSlotKeys[static_cast<std::size_t>(slot)];
}

std::optional<TerminalColorSlot> slotForKey(std::string_view key) {
    // A linear scan over the 23 keys in slot order.
    for (std::size_t i = 0; i < kTerminalColorSlotCount; ++i) {
        if (kTerminalColorSlotKeys[i] == key)
            return static_cast<TerminalColorSlot>(i);
    }
    return std::nullopt;
}

TerminalColors TerminalColors::with(TerminalColorSlot slot, Argb value) const {
    // Copies the whole array and builds a new palette; this one is left unchanged.
    Values values = m_values;
    values[static_cast<std::size_t>(slot)] = value;
    return TerminalColors(values);
}

// The function-local static is built on the first call, with initialization that C++ makes
// thread-safe, and lives until the program exits, so references and pointers into it stay valid.
const std::vector<TerminalThemePreset>& terminalThemePresets() {
    // Values per preset in slot order: cursor, selection, foreground, background, ANSI 0-7,
    // ANSI 8-15, search hit background, current search hit background, search hit text.
    static const std::vector<TerminalThemePreset> presets = {
        {QStringLiteral("white_on_black"), QStringLiteral("White on black"),
         TerminalColors(TerminalColors::Values{
             0xFFFFFFFF, 0x44FFFFFF, 0xFFFFFFFF, 0xFF000000, 0xFF000000, 0xFFFF1744, 0xFF00E676, 0xFFFFEA00,
             0xFF2979FF, 0xFFE040FB, 0xFF18FFFF, 0xFFFFFFFF, 0xFF757575, 0xFFFF8A80, 0xFF69F0AE, 0xFFFFFF8D,
             0xFF82B1FF, 0xFFFF80FF, 0xFF84FFFF, 0xFFFFFFFF, 0x44FF1744, 0x88FF1744, 0xFF000000,
         })},
        {QStringLiteral("crimson"), QStringLiteral("Crimson (red focus)"),
         TerminalColors(TerminalColors::Values{
             0xFFFF6B6B, 0x66FF4444, 0xFFF8E8E8, 0xFF1A0C0C, 0xFF1A0505, 0xFFFF2D2D, 0xFF3DDC84, 0xFFFFD54F,
             0xFF5C9CF5, 0xFFE070E8, 0xFF4DD0E1, 0xFFF0E0E0, 0xFF6B4040, 0xFFFF6B6B, 0xFF69F0AE, 0xFFFFF176,
             0xFF82B1FF, 0xFFFF80FF, 0xFF84FFFF, 0xFFFFFFFF, 0x66FF4444, 0x99FF2222, 0xFF1A0000,
         })},
        {QStringLiteral("dark_classic"), QStringLiteral("Dark classic"),
         TerminalColors(TerminalColors::Values{
             0xFFAEAFAD, 0x553A3D41, 0xFFCCCCCC, 0xFF1E1E1E, 0xFF000000, 0xFFE53935, 0xFF0DBC79, 0xFFE5E510,
             0xFF2472C8, 0xFFBC3FBC, 0xFF11A8CD, 0xFFE5E5E5, 0xFF666666, 0xFFFF5252, 0xFF23D18B, 0xFFF5F543,
             0xFF3B8EEA, 0xFFD670D6, 0xFF29B8DB, 0xFFFFFFFF, 0xFFFFFF2B, 0xFF31FF26, 0xFF000000,
         })},
        {QStringLiteral("matrix"), QStringLiteral("Matrix green"),
         TerminalColors(TerminalColors::Values{
             0xFF00FF66, 0x4400FF66, 0xFF00FF88, 0xFF0A120A, 0xFF000800, 0xFFFF4444, 0xFF00FF66, 0xFFCCFF00,
             0xFF00AAFF, 0xFFFF00FF, 0xFF00FFFF, 0xFFCCFFCC, 0xFF336633, 0xFFFF6666, 0xFF66FF99, 0xFFFFFF66,
             0xFF66CCFF, 0xFFFF99FF, 0xFF99FFFF, 0xFFFFFFFF, 0x4400FF66, 0x8800FF66, 0xFF001100,
         })},
        {QStringLiteral("ocean"), QStringLiteral("Ocean blue"),
         TerminalColors(TerminalColors::Values{
             0xFF80D8FF, 0x5540C4FF, 0xFFE3F2FD, 0xFF0D1B2A, 0xFF050A0F, 0xFFFF6E6E, 0xFF69F0AE, 0xFFFFE082,
             0xFF448AFF, 0xFFEA80FC, 0xFF18FFFF, 0xFFE1F5FE, 0xFF546E7A, 0xFFFF8A80, 0xFFB9F6CA, 0xFFFFFF8D,
             0xFF82B1FF, 0xFFFF80FF, 0xFF84FFFF, 0xFFFFFFFF, 0x55448AFF, 0x99448AFF, 0xFF000814,
         })},
        {QStringLiteral("amber"), QStringLiteral("Amber night"),
         TerminalColors(TerminalColors::Values{
             0xFFFFB300, 0x55FFB300, 0xFFFFECB3, 0xFF1A1408, 0xFF0D0A04, 0xFFFF5252, 0xFF76FF03, 0xFFFFD740,
             0xFF448AFF, 0xFFE040FB, 0xFF18FFFF, 0xFFFFF8E1, 0xFF6D4C41, 0xFFFF8A80, 0xFFB2FF59, 0xFFFFEE58,
             0xFF82B1FF, 0xFFFF80FF, 0xFF84FFFF, 0xFFFFFFFF, 0x55FFD740, 0x99FFD740, 0xFF1A1000,
         })},
        {QStringLiteral("solarized"), QStringLiteral("Solarized dark"),
         TerminalColors(TerminalColors::Values{
             0xFF93A1A1, 0x552AA198, 0xFF839496, 0xFF002B36, 0xFF073642, 0xFFDC322F, 0xFF859900, 0xFFB58900,
             0xFF268BD2, 0xFFD33682, 0xFF2AA198, 0xFFEEE8D5, 0xFF657B83, 0xFFCB4B16, 0xFF93A1A1, 0xFF839496,
             0xFF839496, 0xFF6C71C4, 0xFF93A1A1, 0xFFFDF6E3, 0x552AA198, 0x992AA198, 0xFF002B36,
         })},
    };
    return presets;
}

const TerminalThemePreset* presetById(QStringView id) {
    const auto& presets = terminalThemePresets();
    // The returned pointer refers into the static preset vector, so it stays valid for the rest of
    // the run.
    const auto it = std::find_if(presets.begin(), presets.end(), [&](const auto& p) { return p.id == id; });
    return it == presets.end() ? nullptr : &*it;
}

ThemeColorMap encodeTheme(const TerminalColors& colors) {
    ThemeColorMap map;
    for (std::size_t i = 0; i < kTerminalColorSlotCount; ++i)
        map.emplace(std::string(kTerminalColorSlotKeys[i]), static_cast<std::int64_t>(colors.values()[i]));
    return map;
}

std::optional<TerminalColors> decodeThemeFromMap(const ThemeColorMap& map) {
    TerminalColors::Values values{};
    for (std::size_t i = 0; i < kTerminalColorSlotCount; ++i) {
        const auto it = map.find(std::string(kTerminalColorSlotKeys[i]));
        // One missing slot key rejects the whole map; keys that name no slot are never looked at.
        if (it == map.end())
            return std::nullopt;
        // Only the low 32 bits count (two's complement for negative values).
        values[i] = static_cast<Argb>(static_cast<std::uint64_t>(it->second) & 0xFFFFFFFFu);
    }
    return TerminalColors(values);
}

std::string encodeCustomColorsJson(const TerminalColors& colors) {
    // ordered_json keeps insertion order, and encodeTheme inserts in slot order, so the JSON lists
    // its keys in slot order.
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const auto& [key, value] : encodeTheme(colors))
        object[key] = static_cast<std::uint64_t>(value);
    return object.dump();
}

namespace {

// A JSON number as an integer, dropping any fraction. Values beyond the 64-bit range
// saturate instead of overflowing.
std::int64_t truncateToInteger(const nlohmann::json& number) {
    // is_number_integer is also true for unsigned numbers, so those are excluded here and handled
    // below.
    if (number.is_number_integer() && !number.is_number_unsigned())
        return number.get<std::int64_t>();
    if (number.is_number_unsigned()) {
        const auto value = number.get<std::uint64_t>();
        // An unsigned number above the int64 maximum saturates to it instead of wrapping to a
        // negative value.
        return value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(value);
    }
    // std::trunc drops the fraction toward zero: 3.9 gives 3 and -3.9 gives -3.
    const double value = std::trunc(number.get<double>());
    // The maximum written as a double rounds up to 2^63, so this test catches every value the cast
    // below cannot hold; converting an out-of-range double to an integer is undefined.
    if (value >= 9223372036854775807.0)
        return std::numeric_limits<std::int64_t>::max();
    if (value <= -9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(value);
}

} // namespace

std::optional<TerminalColors> decodeCustomColorsJson(std::string_view text) {
    const nlohmann::json parsed =
        nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object())
        return std::nullopt;
    ThemeColorMap map;
    for (const auto& [key, value] : parsed.items()) {
        // Any non-numeric value rejects the whole text, even under a key that names no slot;
        // infinite and NaN floats are rejected as well.
        if (!value.is_number() || (value.is_number_float() && !std::isfinite(value.get<double>())))
            return std::nullopt;
        map[key] = truncateToInteger(value);
    }
    // Missing slot keys are rejected by decodeThemeFromMap; extra keys have been checked to be
    // numbers but are otherwise ignored.
    return decodeThemeFromMap(map);
}

} // namespace corvane
