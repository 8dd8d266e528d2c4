/*
 * Pins down the terminal theme catalogue: seven presets with fixed order, ids, labels and every
 * colour slot checked against a table, plus exact lookup by id. It then covers two encodings of a
 * palette. One is the key-to-integer ThemeColorMap written by encodeTheme and read by
 * decodeThemeFromMap. The other is the JSON text written by encodeCustomColorsJson and read by
 * decodeCustomColorsJson. Both readers need every slot key spelled exactly, ignore extra keys and
 * keep only the low 32 bits of a number. TerminalColors::with is checked to return a copy
 * differing in one slot.
 */
#include "terminal/terminal_theme_catalog.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace corvane {
namespace {

// Index i here is column i of kPublished and position i+1 in PresetByIdMatchesExactly.
constexpr std::array<const char*, 7> kPresetIds = {"white_on_black", "crimson", "dark_classic", "matrix",
                                                   "ocean",          "amber",   "solarized"};

// One row of kPublished: a slot key and its value in each preset, in kPresetIds order.
struct PublishedSlot {
    const char* key;
    std::array<Argb, 7> values;
};

// Each slot of every preset as published; columns white_on_black, crimson, dark_classic,
// matrix, ocean, amber, solarized.
const std::array<PublishedSlot, 23> kPublished = {{
    {"cursor", {0xFFFFFFFF, 0xFFFF6B6B, 0xFFAEAFAD, 0xFF00FF66, 0xFF80D8FF, 0xFFFFB300, 0xFF93A1A1}},
    {"selection", {0x44FFFFFF, 0x66FF4444, 0x553A3D41, 0x4400FF66, 0x5540C4FF, 0x55FFB300, 0x552AA198}},
    {"foreground", {0xFFFFFFFF, 0xFFF8E8E8, 0xFFCCCCCC, 0xFF00FF88, 0xFFE3F2FD, 0xFFFFECB3, 0xFF839496}},
    {"background", {0xFF000000, 0xFF1A0C0C, 0xFF1E1E1E, 0xFF0A120A, 0xFF0D1B2A, 0xFF1A1408, 0xFF002B36}},
    {"black", {0xFF000000, 0xFF1A0505, 0xFF000000, 0xFF000800, 0xFF050A0F, 0xFF0D0A04, 0xFF073642}},
    {"red", {0xFFFF1744, 0xFFFF2D2D, 0xFFE53935, 0xFFFF4444, 0xFFFF6E6E, 0xFFFF5252, 0xFFDC322F}},
    {"green", {0xFF00E676, 0xFF3DDC84, 0xFF0DBC79, 0xFF00FF66, 0xFF69F0AE, 0xFF76FF03, 0xFF859900}},
    {"yellow", {0xFFFFEA00, 0xFFFFD54F, 0xFFE5E510, 0xFFCCFF00, 0xFFFFE082, 0xFFFFD740, 0xFFB58900}},
    {"blue", {0xFF2979FF, 0xFF5C9CF5, 0xFF2472C8, 0xFF00AAFF, 0xFF448AFF, 0xFF448AFF, 0xFF268BD2}},
    {"magenta", {0xFFE040FB, 0xFFE070E8, 0xFFBC3FBC, 0xFFFF00FF, 0xFFEA80FC, 0xFFE040FB, 0xFFD33682}},
    {"cyan", {0xFF18FFFF, 0xFF4DD0E1, 0xFF11A8CD, 0xFF00FFFF, 0xFF18FFFF, 0xFF18FFFF, 0xFF2AA198}},
    {"white", {0xFFFFFFFF, 0xFFF0E0E0, 0xFFE5E5E5, 0xFFCCFFCC, 0xFFE1F5FE, 0xFFFFF8E1, 0xFFEEE8D5}},
    {"brightBlack", {0xFF757575, 0xFF6B4040, 0xFF666666, 0xFF336633, 0xFF546E7A, 0xFF6D4C41, 0xFF657B83}},
    {"brightRed", {0xFFFF8A80, 0xFFFF6B6B, 0xFFFF5252, 0xFFFF6666, 0xFFFF8A80, 0xFFFF8A80, 0xFFCB4B16}},
    {"brightGreen", {0xFF69F0AE, 0xFF69F0AE, 0xFF23D18B, 0xFF66FF99, 0xFFB9F6CA, 0xFFB2FF59, 0xFF93A1A1}},
    {"brightYellow", {0xFFFFFF8D, 0xFFFFF176, 0xFFF5F543, 0xFFFFFF66, 0xFFFFFF8D, 0xFFFFEE58, 0xFF839496}},
    {"brightBlue", {0xFF82B1FF, 0xFF82B1FF, 0xFF3B8EEA, 0xFF66CCFF, 0xFF82B1FF, 0xFF82B1FF, 0xFF839496}},
    {"brightMagenta", {0xFFFF80FF, 0xFFFF80FF, 0xFFD670D6, 0xFFFF99FF, 0xFFFF80FF, 0xFFFF80FF, 0xFF6C71C4}},
    {"brightCyan", {0xFF84FFFF, 0xFF84FFFF, 0xFF29B8DB, 0xFF99FFFF, 0xFF84FFFF, 0xFF84FFFF, 0xFF93A1A1}},
    {"brightWhite", {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFDF6E3}},
    {"searchHitBackground",
     {0x44FF1744, 0x66FF4444, 0xFFFFFF2B, 0x4400FF66, 0x55448AFF, 0x55FFD740, 0x552AA198}},
    {"searchHitBackgroundCurrent",
     {0x88FF1744, 0x99FF2222, 0xFF31FF26, 0x8800FF66, 0x99448AFF, 0x99FFD740, 0x992AA198}},
    {"searchHitForeground",
     {0xFF000000, 0xFF1A0000, 0xFF000000, 0xFF001100, 0xFF000814, 0xFF1A1000, 0xFF002B36}},
}};

// Order matters as well as content: the i-th preset must carry the i-th id and label.
TEST(TerminalThemeCatalog, PresetsAreTheSevenInChooserOrder) {
    const std::array<const char*, 7> labels = {"White on black", "Crimson (red focus)", "Dark classic",
                                               "Matrix green",   "Ocean blue",          "Amber night",
                                               "Solarized dark"};
    const auto& presets = terminalThemePresets();
    // Asserted before the loop so indexing the seven-entry id and label arrays stays in range.
    ASSERT_EQ(presets.size(), 7u);
    for (std::size_t i = 0; i < presets.size(); ++i) {
        EXPECT_EQ(presets[i].id, QString::fromLatin1(kPresetIds[i]));
        EXPECT_EQ(presets[i].label, QString::fromUtf8(labels[i]));
    }
}

TEST(TerminalThemeCatalog, EveryPresetColourMatchesThePublishedTable) {
    const auto& presets = terminalThemePresets();
    ASSERT_EQ(presets.size(), 7u);
    for (std::size_t row = 0; row < kPublished.size(); ++row) {
        const auto& slot = kPublished[row];
        // The table lists the slots in slot order.
        ASSERT_EQ(kTerminalColorSlotKeys[row], slot.key);
        // The slot is found by key rather than by row index, so this also checks slotForKey
        // against kTerminalColorSlotKeys.
        const auto which = slotForKey(slot.key);
        ASSERT_TRUE(which.has_value()) << slot.key;
        for (std::size_t p = 0; p < presets.size(); ++p) {
            // A mismatch reports the preset id and slot key.
            EXPECT_EQ(presets[p].colors[*which], slot.values[p])
                << presets[p].id.toStdString() << " / " << slot.key;
        }
    }
}

// ansi(0), ansi(8) and ansi(15) must match solarized's black, brightBlack and brightWhite rows, so
// the sixteen ANSI slots start at black.
TEST(TerminalThemeCatalog, NamedAccessorsReadTheirSlots) {
    const TerminalColors& c = presetById(u"solarized")->colors;
    EXPECT_EQ(c.cursor(), 0xFF93A1A1u);
    EXPECT_EQ(c.selection(), 0x552AA198u);
    EXPECT_EQ(c.foreground(), 0xFF839496u);
    EXPECT_EQ(c.background(), 0xFF002B36u);
    EXPECT_EQ(c.ansi(0), 0xFF073642u);
    EXPECT_EQ(c.ansi(8), 0xFF657B83u);
    EXPECT_EQ(c.ansi(15), 0xFFFDF6E3u);
    EXPECT_EQ(c.searchHitBackground(), 0x552AA198u);
    EXPECT_EQ(c.searchHitBackgroundCurrent(), 0x992AA198u);
    EXPECT_EQ(c.searchHitForeground(), 0xFF002B36u);
}

// Lookup is exact: no case folding or trimming, the empty string finds nothing, and custom is not
// a preset.
TEST(TerminalThemeCatalog, PresetByIdMatchesExactly) {
    struct Case {
        const char16_t* id;
        int position; // 1-based; 0 for none
    };
    const Case cases[] = {
        {u"white_on_black", 1}, {u"crimson", 2},   {u"dark_classic", 3},   {u"matrix", 4},  {u"ocean", 5},
        {u"amber", 6},          {u"solarized", 7}, {u"White_On_Black", 0}, {u" matrix", 0}, {u"matrix ", 0},
        {u"MATRIX", 0},         {u"", 0},          {u"custom", 0},
    };
    const auto& presets = terminalThemePresets();
    for (const auto& c : cases) {
        const TerminalThemePreset* found = presetById(QStringView(c.id));
        if (c.position == 0) {
            EXPECT_EQ(found, nullptr) << QString::fromUtf16(c.id).toStdString();
        } else {
            // Compares addresses, so presetById must return a pointer into terminalThemePresets()
            // itself.
            EXPECT_EQ(found, &presets[static_cast<std::size_t>(c.position - 1)])
                << QString::fromUtf16(c.id).toStdString();
        }
    }
}

TEST(TerminalThemeCatalog, EncodeGivesTheSlotKeysInOrderWithUnsignedValues) {
    const ThemeColorMap map = encodeTheme(presetById(u"white_on_black")->colors);
    // One entry per slot; the loop below also requires the map to iterate its keys in slot order.
    ASSERT_EQ(map.size(), kTerminalColorSlotCount);
    std::size_t i = 0;
    for (const auto& [key, value] : map) {
        EXPECT_EQ(key, kTerminalColorSlotKeys[i]);
        ++i;
    }
    // 4294967295 is 0xFFFFFFFF: values come out unsigned, so opaque white does not turn negative.
    EXPECT_EQ(map.at("cursor"), 4294967295);
    EXPECT_EQ(map.at("selection"), 0x44FFFFFF);
    EXPECT_EQ(map.at("background"), 0xFF000000);
}

TEST(TerminalThemeCatalog, EncodeThenDecodeGivesThePaletteBack) {
    TerminalColors::Values mixed{};
    for (std::size_t i = 0; i < mixed.size(); ++i)
        mixed[i] = static_cast<Argb>(0x01020304u * (i + 1) + 0x10000000u * (i % 16));
    std::vector<TerminalColors> palettes{TerminalColors(mixed)};
    for (const auto& preset : terminalThemePresets())
        palettes.push_back(preset.colors);
    for (const auto& palette : palettes) {
        const auto decoded = decodeThemeFromMap(encodeTheme(palette));
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, palette);
    }
}

// Removes each slot key in turn; the absence of any single key must make the decode fail.
TEST(TerminalThemeCatalog, DecodeFailsWhicheverKeyIsMissing) {
    const ThemeColorMap full = encodeTheme(presetById(u"ocean")->colors);
    for (const auto key : kTerminalColorSlotKeys) {
        ThemeColorMap partial = full;
        partial.erase(std::string(key));
        // Confirms the erase removed a real key, so the failure comes from the missing slot.
        ASSERT_EQ(partial.size(), 22u);
        EXPECT_FALSE(decodeThemeFromMap(partial).has_value()) << key;
    }
}

// The renamed entry keeps the same value and the map keeps its size, yet decoding fails.
TEST(TerminalThemeCatalog, DecodeKeysAreCaseSensitive) {
    ThemeColorMap map = encodeTheme(presetById(u"ocean")->colors);
    const auto value = map.at("brightBlack");
    map.erase("brightBlack");
    map["brightblack"] = value;
    EXPECT_FALSE(decodeThemeFromMap(map).has_value());
}

// An extra key beside the full set neither fails the decode nor changes any slot.
TEST(TerminalThemeCatalog, DecodeIgnoresExtraKeys) {
    const TerminalColors& amber = presetById(u"amber")->colors;
    ThemeColorMap map = encodeTheme(amber);
    map["bold"] = 0x12345678;
    const auto decoded = decodeThemeFromMap(map);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, amber);
}

TEST(TerminalThemeCatalog, DecodeKeepsOnlyTheLow32Bits) {
    struct Case {
        std::int64_t stored;
        Argb expected;
    };
    const Case cases[] = {
        {0x44FFFFFF, 0x44FFFFFFu},
        {0x1FFFFFFFF, 0xFFFFFFFFu},        // wider than 32 bits: opaque white
        {0x7F00000000FF0000, 0x00FF0000u}, // high bits only
        {-1, 0xFFFFFFFFu},                 // all bits set
        {-16777216, 0xFF000000u},          // ...FF000000 in two's complement
        {0, 0x00000000u},
    };
    const ThemeColorMap base = encodeTheme(presetById(u"matrix")->colors);
    for (const auto& c : cases) {
        ThemeColorMap map = base;
        // Only selection is replaced. Cursor is checked too, so a bad value cannot spill into
        // other slots.
        map["selection"] = c.stored;
        const auto decoded = decodeThemeFromMap(map);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->selection(), c.expected) << c.stored;
        EXPECT_EQ(decoded->cursor(), 0xFF00FF66u);
    }
}

// The highest byte is alpha, followed by red, green and blue down to the lowest byte.
TEST(TerminalThemeCatalog, DecodedChannelsFollowArgbLayout) {
    ThemeColorMap map = encodeTheme(presetById(u"matrix")->colors);
    map["cursor"] = 0x44FFFFFF;
    const Argb cursor = decodeThemeFromMap(map)->cursor();
    EXPECT_EQ((cursor >> 24) & 0xFF, 0x44u);
    EXPECT_EQ((cursor >> 16) & 0xFF, 0xFFu);
    EXPECT_EQ((cursor >> 8) & 0xFF, 0xFFu);
    EXPECT_EQ(cursor & 0xFF, 0xFFu);
}

// Fixes the exact text: keys in slot order, no whitespace, and each colour as an unsigned decimal.
TEST(TerminalThemeCatalog, CustomColorsJsonOfWhiteOnBlackIsExact) {
    EXPECT_EQ(
        encodeCustomColorsJson(presetById(u"white_on_black")->colors),
        R"({"cursor":4294967295,"selection":1157627903,"foreground":4294967295,"background":4278190080,)"
        R"("black":4278190080,"red":4294907716,"green":4278249078,"yellow":4294961664,"blue":4280908287,)"
        R"("magenta":4292886779,"cyan":4279828479,"white":4294967295,"brightBlack":4285887861,)"
        R"("brightRed":4294937216,"brightGreen":4285132974,"brightYellow":4294967181,)"
        R"("brightBlue":4286755327,"brightMagenta":4294934783,"brightCyan":4286906367,)"
        R"("brightWhite":4294967295,"searchHitBackground":1157568324,)"
        R"("searchHitBackgroundCurrent":2298419012,"searchHitForeground":4278190080})");
}

TEST(TerminalThemeCatalog, CustomColorsJsonRoundTrips) {
    for (const auto& preset : terminalThemePresets()) {
        const auto decoded = decodeCustomColorsJson(encodeCustomColorsJson(preset.colors));
        ASSERT_TRUE(decoded.has_value()) << preset.id.toStdString();
        EXPECT_EQ(*decoded, preset.colors);
    }
}

// The white-on-black JSON with its "selection" value replaced by `selection`.
std::string withSelection(const std::string& selection) {
    // The searched text occurs in the exact JSON fixed by CustomColorsJsonOfWhiteOnBlackIsExact,
    // so find locates it.
    std::string json = encodeCustomColorsJson(presetById(u"white_on_black")->colors);
    const std::string from = "\"selection\":1157627903";
    json.replace(json.find(from), from.size(), "\"selection\":" + selection);
    return json;
}

TEST(TerminalThemeCatalog, CustomColorsJsonReadsNumbersTolerantly) {
    struct Case {
        std::string selection;
        Argb expected;
    };
    const Case cases[] = {
        {"4294967295.0", 0xFFFFFFFFu},  // a whole number written with a fraction
        {"1157627903.99", 0x44FFFFFFu}, // the fraction is dropped, not rounded
        {"-1", 0xFFFFFFFFu},
        {"8589934591", 0xFFFFFFFFu}, // 0x1FFFFFFFF
        {"4.294967295e9", 0xFFFFFFFFu},
        {"1e30", 0xFFFFFFFFu}, // beyond 64 bits: saturates rather than overflowing
        {"18446744073709551615", 0xFFFFFFFFu},
    };
    // Every other slot stays white_on_black, so only selection can differ between cases.
    for (const auto& c : cases) {
        const auto decoded = decodeCustomColorsJson(withSelection(c.selection));
        ASSERT_TRUE(decoded.has_value()) << c.selection;
        EXPECT_EQ(decoded->selection(), c.expected) << c.selection;
    }
}

// Rejects empty or blank text, malformed or truncated JSON, and top-level values that are not
// objects. It also rejects a selection given as string, boolean, null or array, and a key
// differing only in case.
TEST(TerminalThemeCatalog, CustomColorsJsonRejectsWhatIsNotAColourObject) {
    const std::string valid = encodeCustomColorsJson(presetById(u"crimson")->colors);
    std::string missingKey = valid;
    // 8 is the length of "cursor" with its two quotes, so exactly the key is renamed.
    missingKey.replace(missingKey.find("\"cursor\""), 8, "\"Cursor\"");
    const std::string cases[] = {
        "",
        "   ",
        "not json",
        valid.substr(0, valid.size() - 1), // cut short
        "[]",
        "42",
        "\"text\"",
        "null",
        withSelection("\"1157627903\""), // a number written as text
        withSelection("true"),
        withSelection("null"),
        withSelection("[1]"),
        missingKey,
    };
    for (const auto& text : cases)
        EXPECT_FALSE(decodeCustomColorsJson(text).has_value()) << text;
    // The untouched text decodes, so each failure above comes from its edit alone.
    EXPECT_TRUE(decodeCustomColorsJson(valid).has_value());
}

TEST(TerminalThemeCatalog, CustomColorsJsonIgnoresExtraMembers) {
    std::string json = encodeCustomColorsJson(presetById(u"crimson")->colors);
    // Inserted right after the opening brace, so the extra members come first, one with a
    // fractional value.
    json.insert(1, "\"bold\":12,\"note\":0.5,");
    const auto decoded = decodeCustomColorsJson(json);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, presetById(u"crimson")->colors);
}

TEST(TerminalThemeCatalog, WithReplacesOneSlot) {
    const TerminalColors& base = presetById(u"matrix")->colors;
    // with returns a new palette. base refers into the catalogue and must keep its background,
    // while every other slot of the copy must match it.
    const TerminalColors changed = base.with(TerminalColorSlot::background, 0xFF1E1E1E);
    EXPECT_EQ(changed.background(), 0xFF1E1E1Eu);
    EXPECT_EQ(base.background(), 0xFF0A120Au);
    for (std::size_t i = 0; i < kTerminalColorSlotCount; ++i) {
        if (i != static_cast<std::size_t>(TerminalColorSlot::background)) {
            EXPECT_EQ(changed.values()[i], base.values()[i]);
        }
    }
}

} // namespace
} // namespace corvane
