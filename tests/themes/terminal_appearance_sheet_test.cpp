/*
 * Tests the terminal appearance bottom sheet. The checks cover slot labels, the lens drawn on
 * light swatches, sheet geometry and the preset chips, as well as the per-slot colour dialog, the
 * ways of closing, modality and accessible names. The fixture gives the process one temporary home
 * for preferences, clears the two stored keys, loads a fresh TerminalSettings and shows a 900x700
 * window with a "Behind" button that the sheet must shield. openSheet keeps the future from
 * showTerminalAppearanceSheet in sheetClosed, which tests poll to see whether the sheet has ended.
 * Table-driven tests call SetUp again for each case so every case starts from cleared preferences,
 * reloaded settings and a new window.
 */
#include "platform/preferences.h"
#include "session/accessible_controls.h"
#include "support/async_wait.h"
#include "support/temp_home.h"
#include "widgets/appearance/color_picker_dialog.h"
#include "widgets/appearance/terminal_appearance_sheet.h"
#include "widgets/common/bottom_sheet.h"

#include <QAbstractSlider>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace corvane {
namespace {

// Preference keys the settings read and write; tests inspect them to see what was persisted.
const QString kPresetKey = QStringLiteral("terminal_preset_id");
const QString kJsonKey = QStringLiteral("terminal_custom_colors_json");

// Returns the palette of a built-in preset for comparison; the lookup result is dereferenced
// unchecked, so only existing preset ids may be passed.
const TerminalColors& presetColors(const char16_t* id) {
    return presetById(QStringView(id))->colors;
}

class AppearanceSheetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The native settings location is fixed on first use within a process.
        if (!home)
            home = std::make_unique<test::TempHome>();
    }

    void SetUp() override {
        // With animations off, the sheet's panel is already at its final geometry when openSheet
        // returns.
        ModalLayer::setAnimationsEnabled(false);
        // With neither key stored, loading falls back to the default palette, which the tests
        // expect to be "White on black".
        prefs.remove(kPresetKey);
        prefs.remove(kJsonKey);
        settings = std::make_unique<TerminalSettings>();
        test::await(settings->load());
        // Replacing the window destroys the previous one together with any sheet or dialog still
        // open in it.
        window = std::make_unique<QWidget>();
        window->resize(900, 700);
        behind = new QPushButton("Behind", window.get());
        behind->setGeometry(10, 10, 120, 40);
        window->show();
        // Geometry, focus and click tests need a window that is actually on screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    void TearDown() override {
        window.reset();
        // Objects released with deleteLater are deleted now, before the next test starts.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    TerminalAppearanceBody* openSheet() {
        sheetClosed = showTerminalAppearanceSheet(window.get(), *settings);
        // The body is looked up among the window's children, so it is null if no sheet opened.
        return findTerminalAppearanceBody(window.get());
    }

    ModalLayer* layerOf(QWidget* content) {
        // Walks up the parent chain and returns the nearest ModalLayer, or nullptr if there is
        // none.
        for (QWidget* w = content; w; w = w->parentWidget()) {
            if (auto* layer = qobject_cast<ModalLayer*>(w))
                return layer;
        }
        return nullptr;
    }

    // Opens the colour dialog of a slot by clicking its row.
    ColorPickerDialog* clickRow(TerminalAppearanceBody* body, TerminalColorSlot slot) {
        SwatchRow* row = body->swatchRow(slot);
        // The row is polished before its rectangle is used for the click point.
        row->ensurePolished();
        QTest::mouseClick(row, Qt::LeftButton, {}, row->rect().center());
        ColorPickerDialog* found = nullptr;
        // Finished dialogs may linger until deferred deletion, so the last dialog whose layer has
        // not finished is taken as the one just opened.
        for (ColorPickerDialog* dialog : window->findChildren<ColorPickerDialog*>()) {
            if (!layerOf(dialog)->isFinished())
                found = dialog;
        }
        return found;
    }

    QPushButton* chip(TerminalAppearanceBody* body, const QString& label) {
        // Chips are matched by their visible text; nullptr means no chip has that label.
        for (QPushButton* c : body->presetChips()) {
            if (c->text() == label)
                return c;
        }
        return nullptr;
    }

    // Returns the labels of the checked chips in display order; an empty list means no preset is
    // marked.
    QStringList selectedChips(TerminalAppearanceBody* body) {
        QStringList selected;
        for (QPushButton* c : body->presetChips()) {
            if (c->isChecked())
                selected << c->text();
        }
        return selected;
    }

    // One temporary home for the whole process; the instance fields below are rebuilt for every
    // test.
    static inline std::unique_ptr<test::TempHome> home;
    Preferences prefs;
    std::unique_ptr<TerminalSettings> settings;
    std::unique_ptr<QWidget> window;
    QPushButton* behind = nullptr;
    QFuture<void> sheetClosed;
};

TEST(SlotLabels, EverySlotHasItsLabel) {
    const std::pair<const char*, const char*> expected[] = {
        {"cursor", "Caret"},
        {"selection", "Selection"},
        {"foreground", "Default text"},
        {"background", "Background"},
        {"black", "ANSI black"},
        {"red", "ANSI red"},
        {"green", "ANSI green"},
        {"yellow", "ANSI yellow"},
        {"blue", "ANSI blue"},
        {"magenta", "ANSI magenta"},
        {"cyan", "ANSI cyan"},
        {"white", "ANSI white"},
        {"brightBlack", "Bright black"},
        {"brightRed", "Bright red"},
        {"brightGreen", "Bright green"},
        {"brightYellow", "Bright yellow"},
        {"brightBlue", "Bright blue"},
        {"brightMagenta", "Bright magenta"},
        {"brightCyan", "Bright cyan"},
        {"brightWhite", "Bright white"},
        {"searchHitBackground", "Search highlight"},
        {"searchHitBackgroundCurrent", "Search (current)"},
        {"searchHitForeground", "Search text"},
    };
    // The table must have exactly one row per slot, and each key must resolve to a slot.
    ASSERT_EQ(std::size(expected), kTerminalColorSlotCount);
    for (const auto& [key, label] : expected) {
        const auto slot = slotForKey(key);
        ASSERT_TRUE(slot.has_value()) << key;
        EXPECT_EQ(slotLabel(*slot), QString(label)) << key;
    }
}

TEST(SwatchLens, FollowsRelativeLuminanceAboveTheThreshold) {
    struct Case {
        Argb color;
        bool lens;
    };
    // The threshold lies between the two greys' luminances, 0.4452 and 0.4508; mid grey 0x808080
    // is about 0.216, and pure green alone reaches 0.7152, so it gets the lens while pure blue
    // does not.
    const Case cases[] = {
        {0xFFFFFFFF, true},  {0xFF000000, false}, {0x00FFFFFF, true}, // alpha is ignored
        {0xFFFFFF00, true},  {0xFF808080, false}, {0xFFB3B3B3, true}, // luminance 0.4508
        {0xFFB2B2B2, false},                                          // luminance 0.4452
        {0xFF0000FF, false}, {0xFF00FF00, true},  {0xFF2AA198, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(swatchShowsLens(c.color), c.lens) << argbHexText(c.color).toStdString();
    EXPECT_DOUBLE_EQ(relativeLuminance(0xFFFFFFFF), 1.0);
    EXPECT_DOUBLE_EQ(relativeLuminance(0xFF000000), 0.0);
    EXPECT_NEAR(relativeLuminance(0xFF00FF00), 0.7152, 1e-9);
}

TEST_F(AppearanceSheetTest, ShowsTitleChipsTextAndTheSwatchList) {
    TerminalAppearanceBody* body = openSheet();
    ASSERT_NE(body, nullptr);

    QStringList texts;
    for (const QLabel* label : body->findChildren<QLabel*>())
        texts << label->text();
    EXPECT_TRUE(texts.contains("Terminal appearance"));
    EXPECT_TRUE(texts.contains(
        QString::fromUtf8("Custom colors (tap any swatch — full color wheel + RGB/HSV + hex)")));

    QStringList chipLabels;
    for (const QPushButton* c : body->presetChips())
        chipLabels << c->text();
    EXPECT_EQ(chipLabels, (QStringList{"White on black", "Crimson (red focus)", "Dark classic",
                                       "Matrix green", "Ocean blue", "Amber night", "Solarized dark"}));

    // On a fresh start every row shows its slot label and the default preset's colour.
    for (std::size_t i = 0; i < kTerminalColorSlotCount; ++i) {
        const auto slot = static_cast<TerminalColorSlot>(i);
        SwatchRow* row = body->swatchRow(slot);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->text(), slotLabels()[i]);
        EXPECT_EQ(row->color(), presetColors(u"white_on_black")[slot]);
    }
    SwatchRow* caret = body->swatchRow(TerminalColorSlot::cursor);
    EXPECT_EQ(caret->text(), "Caret");
    EXPECT_EQ(caret->hexText(), "#FFFFFFFF");
    EXPECT_TRUE(caret->showsLens());
    // Alpha shows in the hex text: the selection colour is translucent white.
    EXPECT_EQ(body->swatchRow(TerminalColorSlot::selection)->hexText(), "#44FFFFFF");
    EXPECT_FALSE(body->swatchRow(TerminalColorSlot::background)->showsLens());

    // Rows come in slot order, top to bottom.
    for (std::size_t i = 1; i < kTerminalColorSlotCount; ++i) {
        EXPECT_GT(body->swatchRow(static_cast<TerminalColorSlot>(i))->y(),
                  body->swatchRow(static_cast<TerminalColorSlot>(i - 1))->y());
    }
}

TEST_F(AppearanceSheetTest, LensIsDrawnOnLightSwatchesOnly) {
    TerminalAppearanceBody* body = openSheet();
    SwatchRow* row = body->swatchRow(TerminalColorSlot::cursor);
    // Dark pixels inside the swatch's inner disc: the lens glyph (black at 54 %).
    auto darkPixelsOnSwatch = [row] {
        // Counts pixels with grey level under 140 inside a disc of radius 12 (x*x + y*y <= 144)
        // around the swatch centre.
        const QImage image = row->grab().toImage();
        const QPoint center = row->swatchRect().center();
        int dark = 0;
        for (int y = -12; y <= 12; ++y) {
            for (int x = -12; x <= 12; ++x) {
                if (x * x + y * y <= 144 && qGray(image.pixel(center + QPoint(x, y))) < 140)
                    ++dark;
            }
        }
        return dark;
    };
    row->setColor(0xFFFFFFFF);
    EXPECT_GT(darkPixelsOnSwatch(), 10);
    // Under the luminance threshold no lens is drawn, and the grey fill itself is too light to
    // count as dark.
    row->setColor(0xFFB2B2B2); // light grey under the threshold: plain swatch
    EXPECT_EQ(darkPixelsOnSwatch(), 0);
    row->setColor(0xFF000000);
    EXPECT_FALSE(row->showsLens());
}

TEST_F(AppearanceSheetTest, SheetRisesFromTheBottomAndStaysUnder92Percent) {
    struct Case {
        QSize window;
        bool contentFits;
    };
    // The cap is 92% of the window height, truncated: 644 for 700, 368 for 400, 2760 for 3000.
    // Only the tallest window leaves room for the whole content below the cap.
    const Case cases[] = {{{900, 700}, false}, {{500, 400}, false}, {{1200, 3000}, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.window.height());
        window->resize(c.window);
        TerminalAppearanceBody* body = openSheet();
        ModalLayer* layer = layerOf(body);
        ASSERT_NE(layer, nullptr);
        const QRect panel = layer->panel()->geometry();
        EXPECT_EQ(layer->geometry(), window->rect());
        // The panel's last row is the window's last pixel row, so the sheet sits on the bottom
        // edge.
        EXPECT_EQ(panel.bottom(), c.window.height() - 1);
        EXPECT_LE(panel.height(), static_cast<int>(c.window.height() * 0.92));
        EXPECT_LE(panel.width(), std::min(c.window.width(), ModalLayer::kMaxSheetWidth));
        if (c.contentFits) {
            EXPECT_LT(panel.height(), static_cast<int>(c.window.height() * 0.92));
            // Every row is on screen without scrolling.
            SwatchRow* last = body->swatchRow(TerminalColorSlot::searchHitForeground);
            // The row sits three widget levels below the scroll area.
            auto* scroll = qobject_cast<QScrollArea*>(last->parentWidget()->parentWidget()->parentWidget());
            ASSERT_NE(scroll, nullptr);
            // A viewport as tall as its content means nothing is left to scroll.
            EXPECT_EQ(scroll->viewport()->height(), scroll->widget()->height());
            EXPECT_EQ(last->visibleRegion().boundingRect().height(), last->height());
        } else {
            // Content taller than the cap makes the panel exactly as tall as the cap.
            EXPECT_EQ(panel.height(), static_cast<int>(c.window.height() * 0.92));
        }
        // Closing here lets the next case open a fresh sheet in the resized window.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        EXPECT_TRUE(sheetClosed.isFinished());
    }
}

TEST_F(AppearanceSheetTest, ChipSelectionFollowsTheSettings) {
    // A palette that differs from matrix in one slot.
    const TerminalColors custom = presetColors(u"matrix").with(TerminalColorSlot::red, 0xFF010203);
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QStringList selected;
    };
    const Case cases[] = {
        {"fresh start", [] {}, {"White on black"}},
        {"matrix", [&] { test::await(settings->applyPreset("matrix")); }, {"Matrix green"}},
        {"custom palette", [&] { test::await(settings->applyCustomTheme(custom)); }, {}},
        {"stored preset id beside a custom palette",
         [&] {
             ASSERT_TRUE(prefs.writeString(kPresetKey, "ocean"));
             ASSERT_TRUE(prefs.writeString(kJsonKey, QString::fromStdString(encodeCustomColorsJson(custom))));
             test::await(settings->load());
             ASSERT_EQ(settings->presetId(), "ocean");
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from cleared keys, reloaded settings and a new window.
        SetUp();
        c.arrange();
        TerminalAppearanceBody* body = openSheet();
        EXPECT_EQ(selectedChips(body), c.selected);
        // The preview always shows the settings' current colours.
        EXPECT_EQ(body->preview(), settings->colors());
    }
}

// A chip is chosen by a tap or by an assistive tool's toggle action.
class ChipChoice : public AppearanceSheetTest, public ::testing::WithParamInterface<bool> {
protected:
    void choose(QPushButton* chosen) {
        ASSERT_NE(chosen, nullptr);
        // The parameter picks the way: true uses the accessible toggle action, false a mouse
        // click.
        if (GetParam())
            test::toggleAccessibly(chosen);
        else
            QTest::mouseClick(chosen, Qt::LeftButton);
    }
};

TEST_P(ChipChoice, ChoosingAChipAppliesThePreset) {
    // A custom palette, amber with the caret changed, so no chip starts out checked.
    test::await(
        settings->applyCustomTheme(presetColors(u"amber").with(TerminalColorSlot::cursor, 0xFF000001)));
    TerminalAppearanceBody* body = openSheet();
    ASSERT_TRUE(selectedChips(body).isEmpty());

    choose(chip(body, "Ocean blue"));

    EXPECT_EQ(settings->presetId(), "ocean");
    EXPECT_FALSE(settings->usesCustomColors());
    EXPECT_EQ(body->preview(), presetColors(u"ocean"));
    EXPECT_EQ(selectedChips(body), QStringList{"Ocean blue"});
    EXPECT_EQ(body->swatchRow(TerminalColorSlot::background)->hexText(), "#FF0D1B2A");
    EXPECT_EQ(prefs.readString(kPresetKey), QString("ocean"));
    // Choosing a preset removes the stored custom palette.
    EXPECT_FALSE(prefs.readString(kJsonKey).has_value());
}

TEST_P(ChipChoice, ChoosingTheSelectedChipAppliesItAgainAndKeepsIt) {
    test::await(settings->applyPreset("crimson"));
    TerminalAppearanceBody* body = openSheet();
    // The spy starts after opening, so only the repeated choice is counted: it must emit exactly
    // one change and leave the chip checked rather than toggling it off.
    QSignalSpy announced(settings.get(), &TerminalSettings::changed);

    choose(chip(body, "Crimson (red focus)"));

    EXPECT_EQ(announced.count(), 1);
    EXPECT_EQ(selectedChips(body), QStringList{"Crimson (red focus)"});
    EXPECT_EQ(settings->presetId(), "crimson");
}

// Names the two instantiations after the way of choosing.
INSTANTIATE_TEST_SUITE_P(Ways, ChipChoice, ::testing::Bool(),
                         [](const auto& param) { return param.param ? "AccessibleToggle" : "Tap"; });

TEST_F(AppearanceSheetTest, EditingASwatchMakesThePaletteCustomAndAPresetReplacesIt) {
    test::await(settings->applyPreset("matrix"));
    TerminalAppearanceBody* body = openSheet();

    ColorPickerDialog* dialog = clickRow(body, TerminalColorSlot::background);
    ASSERT_NE(dialog, nullptr);
    // The hex text is replaced and confirmed with Apply, changing only the background slot.
    dialog->picker()->hexField()->selectAll();
    QTest::keyClicks(dialog->picker()->hexField(), "#FF102030");
    QTest::mouseClick(dialog->applyButton(), Qt::LeftButton);

    const TerminalColors expected = presetColors(u"matrix").with(TerminalColorSlot::background, 0xFF102030);
    EXPECT_EQ(settings->colors(), expected);
    // After a single edit the preset id becomes "custom", no chip stays checked, and the palette
    // is stored as JSON.
    EXPECT_EQ(settings->presetId(), "custom");
    EXPECT_EQ(body->preview(), expected);
    EXPECT_EQ(body->swatchRow(TerminalColorSlot::background)->hexText(), "#FF102030");
    EXPECT_TRUE(selectedChips(body).isEmpty());
    EXPECT_EQ(prefs.readString(kJsonKey), QString::fromStdString(encodeCustomColorsJson(expected)));

    // A chip click replaces the custom palette with the preset.
    QTest::mouseClick(chip(body, "Amber night"), Qt::LeftButton);
    EXPECT_EQ(body->preview(), presetColors(u"amber"));
    EXPECT_EQ(selectedChips(body), QStringList{"Amber night"});
}

TEST_F(AppearanceSheetTest, DismissingTheDialogChangesNothing) {
    struct Case {
        const char* name;
        std::function<void(ColorPickerDialog*)> dismiss;
    };
    const Case cases[] = {
        {"Cancel", [](ColorPickerDialog* d) { QTest::mouseClick(d->cancelButton(), Qt::LeftButton); }},
        {"Esc", [](ColorPickerDialog* d) { QTest::keyClick(d->picker()->hexField(), Qt::Key_Escape); }},
        {"click outside",
         [this](ColorPickerDialog*) {
             ModalLayer* top = ModalLayer::topmostOver(window.get());
             QTest::mouseClick(top, Qt::LeftButton, {}, QPoint(3, 3));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        test::await(settings->applyPreset("dark_classic"));
        TerminalAppearanceBody* body = openSheet();
        QSignalSpy announced(settings.get(), &TerminalSettings::changed);

        ColorPickerDialog* dialog = clickRow(body, TerminalColorSlot::cursor);
        ASSERT_NE(dialog, nullptr);
        // A second dialog, opened programmatically and dismissed on top, must also resolve without
        // changing anything.
        QFuture<void> picked = body->pickColor("selection"); // a second dialog, dismissed too
        ModalLayer* second = ModalLayer::topmostOver(window.get());
        second->finish(ModalLayer::kDismissed);
        test::await(picked);

        // Changes inside the dialog are kept from the settings unless Apply is pressed.
        dialog->picker()->alphaSlider()->setValue(3); // a change that must not land
        // Guarded because dismissal may delete the layer; it must be either gone or finished.
        QPointer<ModalLayer> dialogLayer = layerOf(dialog);
        c.dismiss(dialog);
        EXPECT_TRUE(!dialogLayer || dialogLayer->isFinished());

        EXPECT_EQ(announced.count(), 0);
        EXPECT_EQ(settings->colors(), presetColors(u"dark_classic"));
        EXPECT_EQ(settings->presetId(), "dark_classic");
        EXPECT_FALSE(settings->usesCustomColors());
        EXPECT_EQ(prefs.readString(kPresetKey), QString("dark_classic"));
        EXPECT_FALSE(prefs.readString(kJsonKey).has_value());
        EXPECT_EQ(selectedChips(body), QStringList{"Dark classic"});
        // The sheet stays open.
        EXPECT_FALSE(sheetClosed.isFinished());
        // After the dialog closes, the sheet's layer is topmost again and still open.
        EXPECT_EQ(ModalLayer::topmostOver(window.get()), layerOf(body));
    }
}

TEST_F(AppearanceSheetTest, ApplyWithoutChangeStoresThePaletteAsCustom) {
    TerminalAppearanceBody* body = openSheet();
    ASSERT_EQ(selectedChips(body), QStringList{"White on black"});

    QFuture<void> picked = body->pickColor("cursor");
    // The dialog is the content of the topmost layer above the window.
    auto* dialog = qobject_cast<ColorPickerDialog*>(ModalLayer::topmostOver(window.get())->content());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->picker()->color(), 0xFFFFFFFFu);
    // Applying an unchanged colour still switches to a custom palette identical to the preset and
    // stores it.
    QTest::mouseClick(dialog->applyButton(), Qt::LeftButton);
    test::await(picked);

    EXPECT_EQ(settings->colors(), presetColors(u"white_on_black"));
    EXPECT_TRUE(settings->usesCustomColors());
    EXPECT_EQ(settings->presetId(), "custom");
    EXPECT_TRUE(selectedChips(body).isEmpty());
    EXPECT_EQ(prefs.readString(kPresetKey), QString("custom"));
    EXPECT_EQ(prefs.readString(kJsonKey),
              QString::fromStdString(encodeCustomColorsJson(presetColors(u"white_on_black"))));
}

TEST_F(AppearanceSheetTest, TheDialogOffersEveryPart) {
    TerminalAppearanceBody* body = openSheet();
    ColorPickerDialog* dialog = clickRow(body, TerminalColorSlot::selection);
    ASSERT_NE(dialog, nullptr);
    ColorPicker* picker = dialog->picker();
    // The dialog's accessible name is the slot's label, and the picker starts at the slot's
    // colour.
    EXPECT_EQ(dialog->accessibleName(), "Selection");
    EXPECT_EQ(picker->color(), 0x44FFFFFFu);
    EXPECT_EQ(picker->width(), 300);
    EXPECT_EQ(picker->saturationValueArea()->size(), QSize(300, 300));
    EXPECT_TRUE(picker->hueSlider()->isVisible());
    EXPECT_TRUE(picker->alphaSlider()->isVisible());
    EXPECT_EQ(picker->alphaSlider()->value(), 0x44);
    EXPECT_EQ(picker->rgbReadout()->text(), "255, 255, 255");
    EXPECT_FALSE(picker->hsvReadout()->text().isEmpty());
    EXPECT_FALSE(picker->hslReadout()->text().isEmpty());
    EXPECT_EQ(picker->hexField()->text(), "#44FFFFFF");
    // The picker scrolls inside the dialog when the window is short.
    EXPECT_NE(qobject_cast<QScrollArea*>(picker->parentWidget()->parentWidget()), nullptr);
    EXPECT_TRUE(dialog->cancelButton()->isVisible());
    EXPECT_TRUE(dialog->applyButton()->isVisible());
}

TEST_F(AppearanceSheetTest, SheetFollowsChangesMadeElsewhere) {
    TerminalAppearanceBody* body = openSheet();
    // The sheet follows the settings' changes even when they do not come through the sheet.
    test::await(settings->applyPreset("solarized"));
    EXPECT_EQ(body->preview(), presetColors(u"solarized"));
    EXPECT_EQ(selectedChips(body), QStringList{"Solarized dark"});
    // Changing one colour by key makes the palette custom, so no chip stays checked.
    test::await(settings->updateSingleColor("brightWhite", 0xFF0A0B0C));
    EXPECT_EQ(body->swatchRow(TerminalColorSlot::brightWhite)->hexText(), "#FF0A0B0C");
    EXPECT_TRUE(selectedChips(body).isEmpty());
}

TEST_F(AppearanceSheetTest, ClosesOnEscClickOutsideOrDragDownAndKeepsChanges) {
    struct Case {
        const char* name;
        std::function<void(ModalLayer*)> close;
    };
    const Case cases[] = {
        {"Esc", [](ModalLayer*) { QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape); }},
        {"click on the dimmed area",
         [](ModalLayer* layer) { QTest::mouseClick(layer, Qt::LeftButton, {}, QPoint(5, 5)); }},
        {"drag down",
         [](ModalLayer* layer) {
             QWidget* panel = layer->panel();
             const QPoint start(panel->width() / 2, 8); // the drag handle
             auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
                 QMouseEvent event(type, at, panel->mapToGlobal(at), Qt::LeftButton, buttons, {});
                 QApplication::sendEvent(panel, &event);
             };
             send(QEvent::MouseButtonPress, start, Qt::LeftButton);
             send(QEvent::MouseMove, start + QPoint(0, 40), Qt::LeftButton);
             // After 40 pixels the panel has left its resting y and moved down with the pointer.
             EXPECT_GT(panel->y(), layer->height() - panel->height()); // follows the pointer
             // Releasing after dragging half the panel's height closes the sheet.
             send(QEvent::MouseMove, start + QPoint(0, panel->height() / 2), Qt::LeftButton);
             send(QEvent::MouseButtonRelease, start + QPoint(0, panel->height() / 2), Qt::NoButton);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        QPointer<TerminalAppearanceBody> body = openSheet();
        ModalLayer* layer = layerOf(body);
        // A chip chosen before closing must outlive the sheet, since closing undoes nothing.
        QTest::mouseClick(chip(body, "Matrix green"), Qt::LeftButton);
        ASSERT_FALSE(sheetClosed.isFinished());

        c.close(layer);

        EXPECT_TRUE(sheetClosed.isFinished());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // After deferred deletion the body is gone, so the later preset change reaches no sheet.
        EXPECT_TRUE(body.isNull());
        EXPECT_EQ(settings->presetId(), "matrix");   // no undo
        test::await(settings->applyPreset("ocean")); // nobody listens any more
    }
}

TEST_F(AppearanceSheetTest, ShortDragSnapsBack) {
    ModalLayer* layer = layerOf(openSheet());
    QWidget* panel = layer->panel();
    // Where the panel rests when open; a short drag must return it here.
    const int restY = panel->y();
    const QPoint start(panel->width() / 2, 8);
    QMouseEvent press(QEvent::MouseButtonPress, start, panel->mapToGlobal(start), Qt::LeftButton,
                      Qt::LeftButton, {});
    QApplication::sendEvent(panel, &press);
    // Only 20 pixels down, the short distance the panel must snap back from.
    const QPoint end = start + QPoint(0, 20);
    QMouseEvent move(QEvent::MouseMove, end, panel->mapToGlobal(end), Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(panel, &move);
    QMouseEvent release(QEvent::MouseButtonRelease, end, panel->mapToGlobal(end), Qt::LeftButton,
                        Qt::NoButton, {});
    QApplication::sendEvent(panel, &release);
    EXPECT_FALSE(sheetClosed.isFinished());
    // Back at rest and still open.
    EXPECT_EQ(panel->y(), restY);
}

TEST_F(AppearanceSheetTest, TheWindowBehindIsOutOfReach) {
    QSignalSpy behindClicks(behind, &QPushButton::clicked);
    int shortcutFired = 0;
    // A window-level shortcut that the modal sheet must block while it is open.
    auto* shortcut = new QShortcut(QKeySequence("Ctrl+K"), window.get());
    QObject::connect(shortcut, &QShortcut::activated, [&] { ++shortcutFired; });

    TerminalAppearanceBody* body = openSheet();
    ModalLayer* layer = layerOf(body);
    // Opening the sheet moves focus inside its layer.
    EXPECT_TRUE(layer->isAncestorOf(QApplication::focusWidget()));

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(shortcutFired, 0);
    // Tab never leaves the sheet.
    for (int i = 0; i < 40; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        ASSERT_TRUE(layer->isAncestorOf(QApplication::focusWidget())) << i;
    }
    // A click where the button shows through lands on the dimmed area and closes the sheet.
    QTest::mouseClick(layer, Qt::LeftButton, {}, behind->geometry().center());
    EXPECT_EQ(behindClicks.count(), 0);
    EXPECT_TRUE(sheetClosed.isFinished());

    // Once the sheet has closed, the window's shortcut works again.
    QTest::keyClick(window.get(), Qt::Key_K, Qt::ControlModifier);
    EXPECT_EQ(shortcutFired, 1);
}

TEST_F(AppearanceSheetTest, EveryControlHasAnAccessibleName) {
    TerminalAppearanceBody* body = openSheet();
    // Opening a colour dialog adds the picker's controls to the widgets checked.
    clickRow(body, TerminalColorSlot::green);
    int checked = 0;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        const bool control = qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
                             qobject_cast<QAbstractSlider*>(w) || qobject_cast<SaturationValueArea*>(w) ||
                             qobject_cast<QAbstractScrollArea*>(w) || qobject_cast<ModalLayer*>(w);
        if (!control || w == behind || !w->isVisible())
            continue;
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
        ASSERT_NE(iface, nullptr);
        EXPECT_FALSE(iface->text(QAccessible::Name).isEmpty()) << w->metaObject()->className();
        ++checked;
    }
    // Of the minimum, 23 matches the slot rows and 7 the preset chips.
    EXPECT_GT(checked, 23 + 7 + 5);
}

TEST_F(AppearanceSheetTest, GalleryStatesOpenAtRest) {
    const bool animations = ModalLayer::animationsEnabled();
    // Animations are turned on here to check that gallery states still open with the panel at
    // rest.
    ModalLayer::setAnimationsEnabled(true);
    TerminalAppearanceBody* body = showTerminalAppearanceGalleryState(
        window.get(), *settings, TerminalAppearanceGalleryState::presetChosen);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(selectedChips(body), QStringList{"Ocean blue"});
    EXPECT_EQ(layerOf(body)->panel()->geometry().bottom(), window->height() - 1);
    // Opening a gallery state leaves the global animation flag as it found it.
    EXPECT_TRUE(ModalLayer::animationsEnabled()); // restored
    layerOf(body)->finish(ModalLayer::kDismissed);
    // The flag is put back to its previous value before the next state.
    ModalLayer::setAnimationsEnabled(animations);

    // Each gallery state starts from cleared preferences and a new window.
    SetUp();
    body = showTerminalAppearanceGalleryState(window.get(), *settings,
                                              TerminalAppearanceGalleryState::customPalette);
    EXPECT_TRUE(selectedChips(body).isEmpty());
    EXPECT_TRUE(settings->usesCustomColors());

    SetUp();
    body = showTerminalAppearanceGalleryState(window.get(), *settings,
                                              TerminalAppearanceGalleryState::colorDialog);
    // The colorDialog state opens the dialog for the background slot above the sheet.
    auto* dialog = qobject_cast<ColorPickerDialog*>(ModalLayer::topmostOver(window.get())->content());
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->accessibleName(), "Background");
}

} // namespace
} // namespace corvane
