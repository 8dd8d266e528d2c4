/*
 * Tests ColorPicker and ColorPickerDialog by building the widgets directly and driving them with
 * synthetic mouse and key events. Each check then reads the colour, the hex field, the RGB/HSV/HSL
 * readouts and the sliders. A test builds its own picker from a starting ARGB value and, where it
 * matters, puts a QSignalSpy on colorChanged to count or inspect what was emitted. The helpers
 * pressAt and typeHex deliver exact clicks and replace the hex text. The free function argbHexText
 * is checked on its own as the formatter behind the hex text.
 */
#include "widgets/appearance/color_picker_dialog.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace corvane {
namespace {

// A press at an exact point (QTest treats the point 0,0 as "the centre").
void pressAt(QWidget* widget, QPoint at) {
    QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      {});
    QApplication::sendEvent(widget, &press);
    // The release carries no held buttons, as a real release does; sendEvent delivers
    // synchronously, so the widget has handled both events when this returns.
    QMouseEvent release(QEvent::MouseButtonRelease, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        {});
    QApplication::sendEvent(widget, &release);
}

void typeHex(ColorPicker& picker, const QString& text) {
    picker.hexField()->setFocus();
    // Selecting everything first makes the typed text replace the whole current value instead of
    // being inserted into it.
    picker.hexField()->selectAll();
    QTest::keyClicks(picker.hexField(), text);
}

TEST(ColorPicker, ReadOutsShowRgbHsvAndHsl) {
    struct Case {
        Argb color;
        const char* hex;
        const char* rgb;
        const char* hsv;
        const char* hsl;
    };
    // Worked row for 0xFF336699: r=51, g=102, b=153, so max 153 and min 51; V = 153/255 = 60%, HSV
    // S = 102/153 = 67%, L = 204/510 = 40%, HSL S = 0.4/(1-|2*0.4-1|) = 50%, and blue being max
    // gives hue 60*((51-102)/102+4) = 210°. The last two rows show the readouts ignore alpha.
    const Case cases[] = {
        {0xFFFFFFFF, "#FFFFFFFF", "255, 255, 255", "0°, 0%, 100%", "0°, 0%, 100%"},
        {0xFF000000, "#FF000000", "0, 0, 0", "0°, 0%, 0%", "0°, 0%, 0%"},
        {0xFF336699, "#FF336699", "51, 102, 153", "210°, 67%, 60%", "210°, 50%, 40%"},
        {0x44FF0000, "#44FF0000", "255, 0, 0", "0°, 100%, 100%", "0°, 100%, 50%"},
        {0x0000FF00, "#0000FF00", "0, 255, 0", "120°, 100%, 100%", "120°, 100%, 50%"},
    };
    for (const auto& c : cases) {
        ColorPicker picker(c.color);
        SCOPED_TRACE(c.hex);
        EXPECT_EQ(picker.color(), c.color);
        EXPECT_EQ(picker.hexField()->text(), QString(c.hex));
        EXPECT_EQ(picker.rgbReadout()->text(), QString::fromUtf8(c.rgb));
        EXPECT_EQ(picker.hsvReadout()->text(), QString::fromUtf8(c.hsv));
        EXPECT_EQ(picker.hslReadout()->text(), QString::fromUtf8(c.hsl));
        // The alpha slider holds the top byte, so 0x44FF0000 puts it at 68.
        EXPECT_EQ(picker.alphaSlider()->value(), static_cast<int>(c.color >> 24));
    }
}

TEST(ColorPicker, PartsHaveTheAgreedSizes) {
    ColorPicker picker(0xFF112233);
    EXPECT_EQ(picker.width(), 300);
    EXPECT_EQ(picker.saturationValueArea()->size(), QSize(300, 300));
    // Hue runs in whole degrees 0-359 and alpha over the full byte 0-255.
    EXPECT_EQ(picker.hueSlider()->maximum(), 359);
    EXPECT_EQ(picker.alphaSlider()->maximum(), 255);
}

TEST(ColorPicker, HexFieldSetsTheColour) {
    ColorPicker picker(0xFF336699);
    QSignalSpy changes(&picker, &ColorPicker::colorChanged);

    // Eight digits set alpha as well as RGB.
    typeHex(picker, "#80FF0000");
    EXPECT_EQ(picker.color(), 0x80FF0000u);
    EXPECT_EQ(picker.alphaSlider()->value(), 0x80);
    EXPECT_EQ(picker.hueSlider()->value(), 0);
    EXPECT_EQ(picker.rgbReadout()->text(), "255, 0, 0");
    // Asserted so that last() is never taken on an empty spy.
    ASSERT_FALSE(changes.isEmpty());
    EXPECT_EQ(changes.last().at(0).value<Argb>(), 0x80FF0000u);

    // Six digits change the colour and keep the alpha.
    typeHex(picker, "00FF00");
    EXPECT_EQ(picker.color(), 0x8000FF00u);
    EXPECT_EQ(picker.hueSlider()->value(), 120);
}

TEST(ColorPicker, IncompleteHexChangesNothing) {
    ColorPicker picker(0xFF336699);
    QSignalSpy changes(&picker, &ColorPicker::colorChanged);
    // Too few digits to parse: the colour stays as it was and no signal is sent.
    typeHex(picker, "#12");
    EXPECT_EQ(picker.color(), 0xFF336699u);
    EXPECT_TRUE(changes.isEmpty());
    // Leaving the field shows the colour again.
    emit picker.hexField()->editingFinished();
    EXPECT_EQ(picker.hexField()->text(), "#FF336699");
}

TEST(ColorPicker, AlphaSliderChangesOnlyAlpha) {
    ColorPicker picker(0xFF336699);
    QSignalSpy changes(&picker, &ColorPicker::colorChanged);
    picker.alphaSlider()->setFocus();
    // Home moves the slider to its minimum, 0, so only the alpha byte becomes zero and exactly one
    // change is emitted.
    QTest::keyClick(picker.alphaSlider(), Qt::Key_Home);
    EXPECT_EQ(picker.color(), 0x00336699u);
    EXPECT_EQ(picker.hexField()->text(), "#00336699");
    EXPECT_EQ(changes.count(), 1);
}

TEST(ColorPicker, SaturationValueAreaPicksByPosition) {
    ColorPicker picker(0xFFFF0000); // hue 0
    QSignalSpy changes(&picker, &ColorPicker::colorChanged);
    auto* area = picker.saturationValueArea();

    // Top left is white, bottom is black; the hue survives the trip through black.
    pressAt(area, QPoint(0, 0));
    EXPECT_EQ(picker.color(), 0xFFFFFFFFu);
    pressAt(area, QPoint(150, 299));
    EXPECT_EQ(picker.color(), 0xFF000000u);
    pressAt(area, QPoint(299, 0));
    EXPECT_EQ(picker.color(), 0xFFFF0000u);
    EXPECT_EQ(changes.count(), 3);

    // Keys move the point too.
    area->setFocus();
    // Shift+Down lowers value by ten points here, 100% to 90%, leaving hue and saturation.
    QTest::keyClick(area, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(picker.hsvReadout()->text(), QString::fromUtf8("0°, 100%, 90%"));
}

TEST(ColorPicker, HueSliderKeepsSaturationAndValue) {
    ColorPicker picker(0xFFFF0000);
    // With saturation and value both full, hue 240 gives pure blue.
    picker.hueSlider()->setValue(240);
    EXPECT_EQ(picker.color(), 0xFF0000FFu);
    EXPECT_EQ(picker.hexField()->text(), "#FF0000FF");
}

TEST(ColorPickerDialog, ChosenColourFollowsThePickerAndStartsAtTheInitialOne) {
    ColorPickerDialog dialog("Background", 0xFF1E1E1E);
    EXPECT_EQ(dialog.chosenColor(), 0xFF1E1E1Eu);
    EXPECT_EQ(dialog.cancelButton()->text(), "Cancel");
    EXPECT_EQ(dialog.applyButton()->text(), "Apply");
    // chosenColor tracks the picker live, before Apply is pressed.
    dialog.picker()->alphaSlider()->setValue(0x10);
    EXPECT_EQ(dialog.chosenColor(), 0x101E1E1Eu);
    EXPECT_TRUE(dialog.findChild<QLabel*>() != nullptr);
    bool titled = false;
    // The title passed to the constructor must appear as the text of one of the dialog's labels.
    for (const QLabel* label : dialog.findChildren<QLabel*>())
        titled = titled || label->text() == "Background";
    EXPECT_TRUE(titled);
}

TEST(ColorPickerDialog, HexTextIsUpperCaseAndZeroPadded) {
    // Always eight upper-case digits after '#', with leading zeros kept.
    EXPECT_EQ(argbHexText(0x0000000A), "#0000000A");
    EXPECT_EQ(argbHexText(0x44ffffff), "#44FFFFFF");
    EXPECT_EQ(argbHexText(0xFFFFFFFF), "#FFFFFFFF");
}

} // namespace
} // namespace corvane
