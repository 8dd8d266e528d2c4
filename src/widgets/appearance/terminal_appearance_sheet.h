#pragma once
// The terminal appearance sheet: the preset chooser and one swatch per palette slot. Every
// change goes straight to TerminalSettings, which stores and announces it.
#include "services/terminal_settings.h"

#include <QAbstractButton>
#include <QFuture>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <array>

class QPushButton;

namespace corvane {

class ModalLayer;

// The label shown for each slot, in slot order.
const std::array<QString, kTerminalColorSlotCount>& slotLabels();
QString slotLabel(TerminalColorSlot slot);

// Relative luminance of the colour as WCAG 2.0 defines it for sRGB; alpha is ignored.
double relativeLuminance(Argb argb);
// Light swatches carry the lens icon so that they stay visible.
bool swatchShowsLens(Argb argb);

// A chip is selected when the settings use that preset's colours as a preset (never while
// a custom palette is in use).
bool isPresetChipSelected(const TerminalSettings& settings, const TerminalThemePreset& preset);

// One row of the swatch list: the round swatch, the slot's label and its "#AARRGGBB".
class SwatchRow : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kSwatchRadius = 18;
    static constexpr int kLensSize = 18;

    SwatchRow(TerminalColorSlot slot, QWidget* parent = nullptr);

    TerminalColorSlot slot() const { return m_slot; }
    Argb color() const { return m_color; }
    void setColor(Argb argb);
    QString hexText() const;
    bool showsLens() const { return swatchShowsLens(m_color); }
    // The swatch circle's bounds within the row.
    QRect swatchRect() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TerminalColorSlot m_slot;
    Argb m_color = 0;
};

// The sheet's content. `preview` is the palette the swatches show: the settings' colours
// when the sheet opens and after every change.
class TerminalAppearanceBody : public QWidget {
    Q_OBJECT
public:
    explicit TerminalAppearanceBody(TerminalSettings& settings, QWidget* parent = nullptr);

    const TerminalColors& preview() const { return m_preview; }

    // Copies the settings' colours into the preview and redraws.
    void sync();

    // Opens the colour dialog for one slot; after "Apply" the slot is changed in the
    // settings (which makes the palette custom). Completes when the dialog has closed and
    // any change has been applied.
    QFuture<void> pickColor(const QString& slotKey);

    // Stops following the settings (the sheet is closing).
    void detach();

    const QList<QPushButton*>& presetChips() const { return m_chips; }
    SwatchRow* swatchRow(TerminalColorSlot slot) const;

private:
    void choosePreset(const QString& id);
    void redraw();

    QPointer<TerminalSettings> m_settings;
    TerminalColors m_preview;
    QList<QPushButton*> m_chips;
    bool m_redrawing = false; // chips checked by redraw() choose nothing
    QList<SwatchRow*> m_rows;
};

// Shows the sheet over the window of `window`; completes once it has been closed. The
// sheet rises from the bottom, never taller than 92 % of the window.
QFuture<void> showTerminalAppearanceSheet(QWidget* window, TerminalSettings& settings);

// The open sheet's content over `window`, or nullptr.
TerminalAppearanceBody* findTerminalAppearanceBody(const QWidget* window);

// States of the sheet for the screens gallery.
enum class TerminalAppearanceGalleryState {
    presetChosen,  // "Ocean blue" chosen
    customPalette, // a custom palette (no chip selected)
    colorDialog,   // the colour dialog for "Background" over the sheet
};

// Puts `settings` in the state's palette (this writes the preferences store), opens the
// sheet over `window` without animation, and for colorDialog opens the dialog too; the
// window can be grabbed as soon as this returns. Returns the sheet's content.
TerminalAppearanceBody* showTerminalAppearanceGalleryState(QWidget* window, TerminalSettings& settings,
                                                           TerminalAppearanceGalleryState state);

} // namespace corvane
