/*
 * Exercises TerminalSettings against the real Preferences store. Each test seeds or clears the
 * stored keys through the fixture, then builds a TerminalSettings. It drives it with load,
 * applyPreset, applyCustomTheme, updateSingleColor or the number setters, waiting on each returned
 * operation with test::await. Assertions compare the in-memory colours, preset id and custom flag,
 * count changed signals with a QSignalSpy, and read the keys back to see what was persisted.
 * Several tests build a later instance after an earlier one is destroyed, so state must come back
 * from the store rather than from memory.
 */
#include "platform/preferences.h"
#include "services/storage_error.h"
#include "services/terminal_settings.h"
#include "support/async_wait.h"
#include "support/temp_home.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

namespace corvane {
namespace {

// Key names are used directly so tests can plant raw text under them and check what the settings
// object wrote, independent of TerminalSettings.
const QString kPresetKey = QStringLiteral("terminal_preset_id");
const QString kJsonKey = QStringLiteral("terminal_custom_colors_json");

// Dereferences presetById's result without a check, so every id passed here must be a catalogue
// preset. The reference returned is that preset's own colours.
const TerminalColors& presetColors(const char16_t* id) {
    return presetById(QStringView(id))->colors;
}

// The native settings location is fixed on first use within a process, so one temporary
// home serves the whole test program; each test starts from an empty store.
class TerminalSettingsTest : public ::testing::Test {
protected:
    // The static pointer is checked so a later suite reusing this fixture keeps the first TempHome
    // instead of creating a second one.
    static void SetUpTestSuite() {
        if (!home)
            home = std::make_unique<test::TempHome>();
    }

    // Clears all four keys this file touches. The table-driven test calls it again per case, so
    // every case also begins with nothing stored.
    void SetUp() override {
        prefs.remove(kPresetKey);
        prefs.remove(kJsonKey);
        prefs.remove(TerminalSettings::kScrollbackLinesKey);
        prefs.remove(TerminalSettings::kFontSizeKey);
    }

    // A nullopt value writes nothing, which together with SetUp models a key that was never
    // stored. ASSERT_TRUE inside this void helper returns only from the helper, so the calling
    // test keeps running after a failed write.
    void store(const QString& key, const std::optional<QString>& value) {
        if (value) {
            ASSERT_TRUE(prefs.writeString(key, *value));
        }
    }

    // Reads straight from the store rather than through TerminalSettings, so assertions see what
    // was actually persisted.
    std::optional<QString> stored(const QString& key) const { return prefs.readString(key); }

    // Inline static, so the temporary home outlives every test instance and is shared by all of
    // them.
    static inline std::unique_ptr<test::TempHome> home;
    Preferences prefs;
};

// Opens QSettings with the same format, scope and names the failed-write test uses, and checks
// that its file lies under the temporary home.
TEST_F(TerminalSettingsTest, StoreLivesInTheTemporaryHome) {
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "Corvane", "Corvane");
    EXPECT_TRUE(settings.fileName().startsWith(home->path())) << settings.fileName().toStdString();
}

// Without load the object already holds the white_on_black preset, with no custom colours.
TEST_F(TerminalSettingsTest, StartsAsWhiteOnBlackBeforeLoad) {
    TerminalSettings settings;
    EXPECT_EQ(settings.colors(), presetColors(u"white_on_black"));
    EXPECT_EQ(settings.presetId(), "white_on_black");
    EXPECT_FALSE(settings.usesCustomColors());
}

// Each case plants an optional id and optional JSON text, loads, then checks the colours, id,
// custom flag, exactly one signal, and that both stored texts are unchanged.
TEST_F(TerminalSettingsTest, LoadReadsTheStoredStateTolerantly) {
    const TerminalColors custom = presetColors(u"matrix").with(TerminalColorSlot::background, 0xFF1E1E1E);
    const QString customJson = QString::fromStdString(encodeCustomColorsJson(custom));
    QString fractional = QString::fromStdString(encodeCustomColorsJson(presetColors(u"ocean")));
    // Swaps ocean's encoded cursor number for 4294967295.0. The loader is expected to accept the
    // fraction, so the result is ocean with cursor 0xFFFFFFFF.
    fractional.replace(QStringLiteral("\"cursor\":4286634239"), QStringLiteral("\"cursor\":4294967295.0"));
    // Guards the replace: if the encoded text spelled the cursor differently, the fractional case
    // would silently test an ordinary palette.
    ASSERT_TRUE(fractional.contains("4294967295.0"));
    const TerminalColors oceanWithWhiteCursor =
        presetColors(u"ocean").with(TerminalColorSlot::cursor, 0xFFFFFFFF);
    QString missingSlot = customJson;
    // Lower-casing one key keeps the JSON well-formed but leaves it without a brightCyan member,
    // so the palette is incomplete.
    missingSlot.replace(QStringLiteral("\"brightCyan\""), QStringLiteral("\"brightcyan\""));

    struct Case {
        const char* name;
        std::optional<QString> id;
        std::optional<QString> json;
        TerminalColors expectedColors;
        QString expectedId;
        bool expectedCustom;
    };
    // Readable JSON sets the colours and the custom flag whatever the id; "ocean with json" keeps
    // the id ocean, and JSON without an id reads as custom. Unreadable or incomplete JSON is
    // ignored and the id alone decides. An unknown id, one differing only in case, or custom
    // without usable JSON falls back to white_on_black.
    const Case cases[] = {
        {"nothing stored", std::nullopt, std::nullopt, presetColors(u"white_on_black"), "white_on_black",
         false},
        {"ocean, no json", "ocean", std::nullopt, presetColors(u"ocean"), "ocean", false},
        {"custom with json", "custom", customJson, custom, "custom", true},
        {"ocean with json", "ocean", customJson, custom, "ocean", true},
        {"json without id", std::nullopt, customJson, custom, "custom", true},
        {"fractional number", "custom", fractional, oceanWithWhiteCursor, "custom", true},
        {"custom with bad json", "custom", "{not json", presetColors(u"white_on_black"), "white_on_black",
         false},
        {"ocean with bad json", "ocean", "[1,2,3]", presetColors(u"ocean"), "ocean", false},
        {"custom, json missing a slot", "custom", missingSlot, presetColors(u"white_on_black"),
         "white_on_black", false},
        {"amber with empty json", "amber", "", presetColors(u"amber"), "amber", false},
        {"unknown id", "neon", std::nullopt, presetColors(u"white_on_black"), "white_on_black", false},
        {"id in other case", "Ocean", std::nullopt, presetColors(u"white_on_black"), "white_on_black", false},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one test instance, so SetUp is called by hand to clear the store between
        // them.
        SetUp();
        store(kPresetKey, c.id);
        store(kJsonKey, c.json);

        TerminalSettings settings;
        // The spy is attached before load so the announcement of the loaded state is counted.
        QSignalSpy announced(&settings, &TerminalSettings::changed);
        test::await(settings.load());

        EXPECT_EQ(settings.colors(), c.expectedColors);
        EXPECT_EQ(settings.presetId(), c.expectedId);
        EXPECT_EQ(settings.usesCustomColors(), c.expectedCustom);
        // One signal per load even when nothing was stored and the result equals the starting
        // white_on_black state.
        EXPECT_EQ(announced.count(), 1);
        // Loading never rewrites the store: unreadable texts stay where they were.
        EXPECT_EQ(stored(kPresetKey), c.id);
        EXPECT_EQ(stored(kJsonKey), c.json);
    }
}

// A custom palette is stored first so the JSON key exists. Choosing a preset must then delete that
// key and store the new id, with one signal.
TEST_F(TerminalSettingsTest, ApplyPresetRemovesTheCustomPalette) {
    TerminalSettings settings;
    test::await(settings.load());
    test::await(settings.applyCustomTheme(presetColors(u"crimson").with(TerminalColorSlot::red, 0xFF123456)));
    ASSERT_TRUE(stored(kJsonKey).has_value());

    QSignalSpy announced(&settings, &TerminalSettings::changed);
    test::await(settings.applyPreset("solarized"));

    EXPECT_EQ(settings.colors(), presetColors(u"solarized"));
    EXPECT_EQ(settings.presetId(), "solarized");
    EXPECT_FALSE(settings.usesCustomColors());
    EXPECT_EQ(announced.count(), 1);
    EXPECT_FALSE(stored(kJsonKey).has_value());
    EXPECT_EQ(stored(kPresetKey), QString("solarized"));
}

// Tries an unknown id, one differing only in case, the empty string, and custom. None counts as a
// preset, so memory, store and signals stay exactly as the custom theme left them.
TEST_F(TerminalSettingsTest, UnknownPresetChangesNothingAndAnnouncesNothing) {
    const TerminalColors custom = presetColors(u"amber").with(TerminalColorSlot::cursor, 0x80FFFFFF);
    TerminalSettings settings;
    // applyCustomTheme is called here without a prior load.
    test::await(settings.applyCustomTheme(custom));
    const auto idBefore = stored(kPresetKey);
    const auto jsonBefore = stored(kJsonKey);

    for (const QString& id : {QString("neon"), QString("Solarized"), QString(""), QString("custom")}) {
        SCOPED_TRACE(id.toStdString());
        QSignalSpy announced(&settings, &TerminalSettings::changed);
        test::await(settings.applyPreset(id));
        EXPECT_EQ(announced.count(), 0);
        EXPECT_EQ(settings.colors(), custom);
        EXPECT_EQ(settings.presetId(), "custom");
        EXPECT_TRUE(settings.usesCustomColors());
        EXPECT_EQ(stored(kPresetKey), idBefore);
        EXPECT_EQ(stored(kJsonKey), jsonBefore);
    }
}

// The stored JSON must equal encodeCustomColorsJson of the same palette exactly, and the id
// becomes custom.
TEST_F(TerminalSettingsTest, ApplyCustomThemeStoresTheExactJson) {
    const TerminalColors custom =
        presetColors(u"dark_classic").with(TerminalColorSlot::selection, 0x00000000);
    TerminalSettings settings;
    QSignalSpy announced(&settings, &TerminalSettings::changed);
    test::await(settings.applyCustomTheme(custom));

    EXPECT_EQ(settings.colors(), custom);
    EXPECT_EQ(settings.presetId(), "custom");
    EXPECT_TRUE(settings.usesCustomColors());
    EXPECT_EQ(announced.count(), 1);
    EXPECT_EQ(stored(kPresetKey), QString("custom"));
    EXPECT_EQ(stored(kJsonKey), QString::fromStdString(encodeCustomColorsJson(custom)));
}

TEST_F(TerminalSettingsTest, UpdateSingleColorTurnsAPresetIntoACustomPalette) {
    TerminalSettings settings;
    test::await(settings.applyPreset("matrix"));
    QSignalSpy announced(&settings, &TerminalSettings::changed);

    // Editing one slot of a preset copies the preset's colours, replaces that slot, and switches
    // to custom with the whole palette stored.
    test::await(settings.updateSingleColor("background", 0xFF1E1E1E));

    const TerminalColors expected = presetColors(u"matrix").with(TerminalColorSlot::background, 0xFF1E1E1E);
    EXPECT_EQ(settings.colors(), expected);
    EXPECT_EQ(settings.presetId(), "custom");
    EXPECT_TRUE(settings.usesCustomColors());
    EXPECT_EQ(announced.count(), 1);
    EXPECT_EQ(stored(kPresetKey), QString("custom"));
    const auto json = stored(kJsonKey);
    ASSERT_TRUE(json.has_value());
    EXPECT_EQ(*json, QString::fromStdString(encodeCustomColorsJson(expected)));
    // 4280163870 is 0xFF1E1E1E in unsigned decimal: 4278190080 for 0xFF000000 plus 1973790 for
    // 0x1E1E1E.
    EXPECT_TRUE(json->contains("\"background\":4280163870"));
}

// An unknown slot key leaves every colour as it was. The object still switches to custom and
// stores the unchanged ocean palette as JSON.
TEST_F(TerminalSettingsTest, UpdateSingleColorWithAnUnknownKeyKeepsTheColours) {
    TerminalSettings settings;
    test::await(settings.applyPreset("ocean"));
    test::await(settings.updateSingleColor("bold", 0xFF00FF00));
    EXPECT_EQ(settings.colors(), presetColors(u"ocean"));
    EXPECT_TRUE(settings.usesCustomColors());
    EXPECT_EQ(stored(kJsonKey), QString::fromStdString(encodeCustomColorsJson(presetColors(u"ocean"))));
}

TEST_F(TerminalSettingsTest, AFailedWriteFailsTheCallAndAnnouncesNothing) {
    TerminalSettings settings;
    test::await(settings.load());
    // A folder where the settings file belongs makes every write fail.
    const QString file =
        QSettings(QSettings::NativeFormat, QSettings::UserScope, "Corvane", "Corvane").fileName();
    // QFile::remove deletes only files, so a directory left at this path would defeat the setup;
    // the check stops the test in that case.
    ASSERT_FALSE(QFileInfo::exists(file) && QFileInfo(file).isDir());
    QFile::remove(file);
    ASSERT_TRUE(QDir().mkpath(file));
    // Deletes the blocking directory however the test ends, so later tests in the same process can
    // write again.
    struct Restore {
        QString path;
        ~Restore() { QDir(path).removeRecursively(); }
    } restore{file};

    QSignalSpy announced(&settings, &TerminalSettings::changed);
    // The failed write surfaces as a StorageError thrown when the operation is awaited.
    EXPECT_THROW(test::await(settings.applyPreset("ocean")), StorageError);
    EXPECT_EQ(settings.presetId(), "ocean"); // memory has already changed
    EXPECT_THROW(test::await(settings.updateSingleColor("red", 0xFF000001)), StorageError);
    // ansi(1) is the red slot, so the in-memory palette holds the new colour even though storing
    // it failed.
    EXPECT_EQ(settings.colors().ansi(1), 0xFF000001u);
    EXPECT_TRUE(settings.usesCustomColors());
    // Neither failed call sends a changed signal.
    EXPECT_EQ(announced.count(), 0);
}

// Three instances in turn, each gone before the next loads. A stored custom theme comes back as
// custom, and a preset chosen later replaces it for the third.
TEST_F(TerminalSettingsTest, ChoicesSurviveARestart) {
    // A value with alpha 0x12 checks that a non-opaque colour survives storage and reload.
    const TerminalColors custom =
        presetColors(u"ocean").with(TerminalColorSlot::searchHitForeground, 0x12345678);
    {
        TerminalSettings first;
        test::await(first.load());
        test::await(first.applyCustomTheme(custom));
    }
    {
        TerminalSettings second;
        test::await(second.load());
        EXPECT_EQ(second.colors(), custom);
        EXPECT_EQ(second.presetId(), "custom");
        EXPECT_TRUE(second.usesCustomColors());
        test::await(second.applyPreset("amber"));
    }
    TerminalSettings third;
    test::await(third.load());
    EXPECT_EQ(third.colors(), presetColors(u"amber"));
    EXPECT_EQ(third.presetId(), "amber");
    EXPECT_FALSE(third.usesCustomColors());
}

// Scroll-back length and font size: read tolerantly and clamped, stored as set, announced
// once per change.
TEST_F(TerminalSettingsTest, NumbersAreReadTolerantlyAndClamped) {
    struct Case {
        const char* label;
        std::optional<QString> scrollback;
        std::optional<QString> font;
        int expectedScrollback;
        int expectedFont;
    };
    // Defaults are 1000 lines and size 13, and unreadable or empty text falls back to them.
    // Out-of-range values clamp to 0 and 100000 for scroll-back and to 6 and 48 for font size; for
    // example, -4 becomes 0 and 500 becomes 48.
    const std::vector<Case> cases = {
        {"nothing stored", std::nullopt, std::nullopt, 1000, 13},
        {"stored values", QStringLiteral("50000"), QStringLiteral("17"), 50000, 17},
        {"unreadable", QStringLiteral("lots"), QStringLiteral(""), 1000, 13},
        {"too large", QStringLiteral("999999999"), QStringLiteral("500"), 100000, 48},
        {"too small", QStringLiteral("-4"), QStringLiteral("1"), 0, 6},
    };
    for (const Case& c : cases) {
        // The cases run in one test, and the fixture's SetUp ran only once, so the two number keys
        // are cleared per case.
        prefs.remove(TerminalSettings::kScrollbackLinesKey);
        prefs.remove(TerminalSettings::kFontSizeKey);
        store(TerminalSettings::kScrollbackLinesKey, c.scrollback);
        store(TerminalSettings::kFontSizeKey, c.font);
        TerminalSettings settings;
        test::await(settings.load());
        EXPECT_EQ(settings.scrollbackLines(), c.expectedScrollback) << c.label;
        EXPECT_EQ(settings.fontSize(), c.expectedFont) << c.label;
    }
}

TEST_F(TerminalSettingsTest, ScrollbackAndFontSizeAreStoredAndSurviveARestart) {
    {
        TerminalSettings settings;
        test::await(settings.load());
        QSignalSpy announced(&settings, &TerminalSettings::changed);
        // 250000 is clamped to the 100000 maximum, and the clamped number is what gets stored and
        // announced.
        test::await(settings.setScrollbackLines(250000));
        EXPECT_EQ(settings.scrollbackLines(), 100000);
        test::await(settings.setFontSize(16));
        EXPECT_EQ(announced.count(), 2);
        test::await(settings.setFontSize(16)); // unchanged: nothing written or announced
        EXPECT_EQ(announced.count(), 2);
        EXPECT_EQ(stored(TerminalSettings::kScrollbackLinesKey), QStringLiteral("100000"));
        EXPECT_EQ(stored(TerminalSettings::kFontSizeKey), QStringLiteral("16"));
    }
    // A fresh instance reads back the clamped scroll-back and the font size set above.
    TerminalSettings again;
    test::await(again.load());
    EXPECT_EQ(again.scrollbackLines(), 100000);
    EXPECT_EQ(again.fontSize(), 16);
}

} // namespace
} // namespace corvane
