/*
 * Builds the terminal appearance sheet: preset chips in a wrapping layout, and one swatch row per
 * colour slot drawn from a local copy of the settings' colours. Clicking a chip asks the settings
 * to apply that preset. Clicking a swatch opens the colour dialog and then updates that single
 * slot. Each settings change makes sync copy the colours and redraw re-check the chips and repaint
 * the swatches, so the screen follows the settings rather than the clicks.
 * showTerminalAppearanceSheet places the body in a bottom sheet and detaches it from the settings
 * once the sheet finishes.
 */
#include "widgets/appearance/terminal_appearance_sheet.h"

#include "theme/colors.h"
#include "theme/icons.h"
#include "widgets/appearance/color_picker_dialog.h"
#include "widgets/common/bottom_sheet.h"

#include <QFutureInterface>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

namespace corvane {

namespace {

constexpr int kChipSpacing = 8;

// Formats a colour as CSS rgba() with alpha in 0..255, so translucent colours keep their alpha in
// a style sheet, which QColor::name() would drop.
QString cssColor(QRgb rgb) {
    const QColor color = QColor::fromRgba(rgb);
    return QStringLiteral("rgba(%1,%2,%3,%4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

// Tries Consolas first, then any family that resolves as "monospace", with a monospace style hint
// as the last fallback.
QFont monospaceFont(int pixelSize) {
    QFont font(QStringLiteral("Consolas"));
    font.setFamilies({QStringLiteral("Consolas"), QStringLiteral("monospace")});
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(pixelSize);
    return font;
}

// Lays its items out left to right, wrapping into as many lines as needed.
class FlowLayout : public QLayout {
public:
    FlowLayout(QWidget* parent, int spacing) : QLayout(parent), m_spacing(spacing) {
        setContentsMargins(0, 0, 0, 0);
    }
    // The layout owns its items and deletes them; the widgets they hold stay with their parent.
    ~FlowLayout() override {
        while (QLayoutItem* item = takeAt(0))
            delete item;
    }

    void addItem(QLayoutItem* item) override { m_items.append(item); }
    int count() const override { return static_cast<int>(m_items.size()); }
    QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
    // Out-of-range indices give nullptr, which also ends the destructor's loop.
    QLayoutItem* takeAt(int index) override {
        return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
    }
    // No expanding directions: items always keep their size hints.
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    // The height for a width comes from a dry run of arrange, so wrapped lines make the layout
    // taller.
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect& rect) override {
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }
    // Minimum size and hint are the largest single item plus margins, so the layout may narrow
    // down to one item per line; the real height comes from heightForWidth.
    QSize sizeHint() const override { return minimumSize(); }
    QSize minimumSize() const override {
        QSize size;
        for (const QLayoutItem* item : m_items)
            size = size.expandedTo(item->minimumSize());
        const QMargins margins = contentsMargins();
        return size + QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
    }

private:
    // Places items at their size hints from left to right. A new line starts when the next item
    // would pass the right edge, unless the line is still empty, so an over-wide item still gets a
    // line of its own. Returns the used height: at width 200 with spacing 8, three 90×32 chips sit
    // at x=0 and x=98, the third wraps to y=40, and the result is 72.
    int arrange(const QRect& rect, bool apply) const {
        const QRect area = rect.marginsRemoved(contentsMargins());
        int x = area.x();
        int y = area.y();
        int lineHeight = 0;
        for (QLayoutItem* item : m_items) {
            const QSize hint = item->sizeHint();
            if (x > area.x() && x + hint.width() > area.right() + 1) {
                x = area.x();
                y += lineHeight + m_spacing;
                lineHeight = 0;
            }
            if (apply)
                item->setGeometry(QRect(QPoint(x, y), hint));
            x += hint.width() + m_spacing;
            lineHeight = std::max(lineHeight, hint.height());
        }
        return y + lineHeight - rect.y() + contentsMargins().bottom();
    }

    QList<QLayoutItem*> m_items;
    int m_spacing;
};

// Converts an 8-bit sRGB channel to linear light: small values scale linearly, larger ones follow
// the 2.4 power curve.
double linearChannel(unsigned channel) {
    const double c = channel / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

} // namespace

// Labels are in slot order. slotLabel indexes this array by the slot's numeric value, so the order
// must match TerminalColorSlot.
const std::array<QString, kTerminalColorSlotCount>& slotLabels() {
    static const std::array<QString, kTerminalColorSlotCount> labels = {
        QStringLiteral("Caret"),
        QStringLiteral("Selection"),
        QStringLiteral("Default text"),
        QStringLiteral("Background"),
        QStringLiteral("ANSI black"),
        QStringLiteral("ANSI red"),
        QStringLiteral("ANSI green"),
        QStringLiteral("ANSI yellow"),
        QStringLiteral("ANSI blue"),
        QStringLiteral("ANSI magenta"),
        QStringLiteral("ANSI cyan"),
        QStringLiteral("ANSI white"),
        QStringLiteral("Bright black"),
        QStringLiteral("Bright red"),
        QStringLiteral("Bright green"),
        QStringLiteral("Bright yellow"),
        QStringLiteral("Bright blue"),
        QStringLiteral("Bright magenta"),
        QStringLiteral("Bright cyan"),
        QStringLiteral("Bright white"),
        QStringLiteral("Search highlight"),
        QStringLiteral("Search (current)"),
        QStringLiteral("Search text"),
    };
    return labels;
}

QString slotLabel(TerminalColorSlot slot) {
    return slotLabels()[static_cast<std::size_t>(slot)];
}

// A weighted sum of linear red, green and blue whose weights add to 1, so white gives 1.0 and
// black 0.0. Alpha is ignored.
double relativeLuminance(Argb argb) {
    return 0.2126 * linearChannel((argb >> 16) & 0xFF) + 0.7152 * linearChannel((argb >> 8) & 0xFF) +
           0.0722 * linearChannel(argb & 0xFF);
}

// Light swatches get the dark lens icon. White (1.0) shows it; pure red (0.2126) does not.
bool swatchShowsLens(Argb argb) {
    return relativeLuminance(argb) > 0.45;
}

// A chip counts as selected only while the settings use that preset unmodified; custom colours
// unselect every chip.
bool isPresetChipSelected(const TerminalSettings& settings, const TerminalThemePreset& preset) {
    return !settings.usesCustomColors() && settings.presetId() == preset.id;
}

// ---------------------------------------------------------------------------------------

SwatchRow::SwatchRow(TerminalColorSlot slot, QWidget* parent) : QAbstractButton(parent), m_slot(slot) {
    // The slot label serves as both button text and accessible name. WA_Hover makes the row
    // repaint on hover, so paintEvent can tint it.
    setText(slotLabel(slot));
    setAccessibleName(slotLabel(slot));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
}

// The hex text is also the accessible description, so assistive tools read out the colour value.
void SwatchRow::setColor(Argb argb) {
    m_color = argb;
    setAccessibleDescription(hexText());
    update();
}

QString SwatchRow::hexText() const {
    return argbHexText(m_color);
}

QSize SwatchRow::sizeHint() const {
    return {360, 60};
}

// A circle of diameter 2 × kSwatchRadius, 16 px from the left and vertically centred.
QRect SwatchRow::swatchRect() const {
    return {16, height() / 2 - kSwatchRadius, 2 * kSwatchRadius, 2 * kSwatchRadius};
}

void SwatchRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Hover and press tint the row with translucent white, more strongly while pressed. Focus adds
    // an accent outline.
    if (underMouse() || isDown())
        painter.fillRect(rect(), QColor(255, 255, 255, isDown() ? 28 : 14));
    if (hasFocus()) {
        painter.setPen(QPen(QColor::fromRgba(colors::accent), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    }

    const QRect swatch = swatchRect();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(m_color));
    painter.drawEllipse(swatch);
    if (showsLens()) {
        const qreal ratio = devicePixelRatioF();
        // The lens is rendered at the widget's device pixel ratio and centred on the swatch,
        // offset by one pixel.
        const QPixmap lens = iconPixmap(QStringLiteral("color_lens"), QColor(0, 0, 0, 138), kLensSize, ratio);
        const QPoint topLeft = swatch.center() - QPoint(kLensSize / 2 - 1, kLensSize / 2 - 1);
        painter.drawPixmap(topLeft, lens);
    }

    // Text starts 17 px right of the swatch. The label and the monospace hex are stacked as one
    // block, both line heights plus 2 px, and centred vertically.
    const int textLeft = swatch.right() + 17;
    const QRect textArea(textLeft, 0, width() - textLeft - 16, height());
    QFont labelFont = font();
    labelFont.setPixelSize(15);
    painter.setFont(labelFont);
    painter.setPen(QColor::fromRgba(colors::text));
    const QFontMetrics labelMetrics(labelFont);
    const QFont hexFont = monospaceFont(13);
    const QFontMetrics hexMetrics(hexFont);
    const int block = labelMetrics.height() + 2 + hexMetrics.height();
    const int top = (height() - block) / 2;
    painter.drawText(QRect(textArea.left(), top, textArea.width(), labelMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, text());
    painter.setFont(hexFont);
    painter.setPen(QColor::fromRgba(colors::muted));
    painter.drawText(
        QRect(textArea.left(), top + labelMetrics.height() + 2, textArea.width(), hexMetrics.height()),
        Qt::AlignLeft | Qt::AlignVCenter, hexText());
}

// ---------------------------------------------------------------------------------------

TerminalAppearanceBody::TerminalAppearanceBody(TerminalSettings& settings, QWidget* parent)
    : QWidget(parent), m_settings(&settings), m_preview(settings.colors()) {
    setObjectName(QStringLiteral("TerminalAppearanceBody"));
    setAccessibleName(QStringLiteral("Terminal appearance"));
    // Chip rules apply only to objects named PresetChip. Checked chips get a translucent accent
    // fill through cssColor.
    setStyleSheet(
        QStringLiteral("QPushButton#PresetChip { background: transparent; color: %1; border: 1px solid %2; "
                       "border-radius: 8px; padding: 6px 12px; font-weight: 500; }"
                       "QPushButton#PresetChip:hover { background: rgba(255,255,255,14); }"
                       "QPushButton#PresetChip:checked { background: %3; border-color: %4; }"
                       "QPushButton#PresetChip:focus { border-color: %4; }")
            .arg(QColor::fromRgba(colors::text).name(), QColor::fromRgba(colors::line).name(),
                 cssColor(colors::withOpacity(colors::accent, 0.18).rgba()),
                 QColor::fromRgba(colors::accent).name()));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 0, 20, 12);
    layout->setSpacing(12);

    auto* title = new QLabel(QStringLiteral("Terminal appearance"), this);
    title->setStyleSheet(QStringLiteral("font-size: 20px; font-weight: 600;"));
    layout->addWidget(title);

    auto* chips = new QWidget(this);
    auto* flow = new FlowLayout(chips, kChipSpacing);
    // One checkable chip per preset. The preset id is stored as a property so redraw can look the
    // preset up again.
    for (const TerminalThemePreset& preset : terminalThemePresets()) {
        auto* chip = new QPushButton(preset.label, chips);
        chip->setObjectName(QStringLiteral("PresetChip"));
        chip->setCheckable(true);
        chip->setAutoDefault(false);
        chip->setAccessibleName(preset.label);
        chip->setProperty("presetId", preset.id);
        chip->setCursor(Qt::PointingHandCursor);
        flow->addWidget(chip);
        m_chips.append(chip);
        const QString id = preset.id;
        // Toggled, not clicked: an assistive tool's toggle action flips a chip without a click.
        connect(chip, &QPushButton::toggled, this, [this, id] {
            // m_redrawing is true while redraw calls setChecked, so those programmatic toggles do
            // not call choosePreset.
            if (!m_redrawing)
                choosePreset(id);
        });
    }
    layout->addWidget(chips);

    auto* explanation =
        new QLabel(QStringLiteral("Custom colors (tap any swatch — full color wheel + RGB/HSV + hex)"), this);
    explanation->setWordWrap(true);
    explanation->setStyleSheet(
        QStringLiteral("color: %1; font-size: 13px;").arg(QColor::fromRgba(colors::muted).name()));
    layout->addWidget(explanation);

    auto* scroll = new ContentSizedScrollArea(this);
    scroll->setAccessibleName(QStringLiteral("Colors"));
    auto* list = new QWidget(scroll);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    // Rows are added in numeric slot order, so m_rows[i] is slot i, which swatchRow relies on.
    for (std::size_t i = 0; i < kTerminalColorSlotCount; ++i) {
        const auto slot = static_cast<TerminalColorSlot>(i);
        auto* row = new SwatchRow(slot, list);
        rows->addWidget(row);
        m_rows.append(row);
        // The slot's key string is captured for pickColor, which maps it back to a slot.
        const QString key =
            QString::fromLatin1(slotKey(slot).data(), static_cast<qsizetype>(slotKey(slot).size()));
        connect(row, &QAbstractButton::clicked, this, [this, key] { pickColor(key); });
    }
    scroll->setContent(list);
    layout->addWidget(scroll, 1);

    // Every settings change runs sync. The first redraw shows the colours read at construction.
    connect(&settings, &TerminalSettings::changed, this, &TerminalAppearanceBody::sync);
    redraw();
}

SwatchRow* TerminalAppearanceBody::swatchRow(TerminalColorSlot slot) const {
    // A slot past the end of the list gives nullptr through QList::value.
    return m_rows.value(static_cast<qsizetype>(slot));
}

// Runs when the sheet finishes. It drops every connection from the settings to this body, so later
// changes no longer redraw it; m_settings itself stays set.
void TerminalAppearanceBody::detach() {
    if (m_settings)
        disconnect(m_settings, nullptr, this, nullptr);
}

// Re-reads the colours from the settings before redrawing.
void TerminalAppearanceBody::sync() {
    if (!m_settings)
        return;
    m_preview = m_settings->colors();
    redraw();
}

void TerminalAppearanceBody::redraw() {
    // The rollback sets m_redrawing for the whole call and restores the previous value on return.
    // A chip is checked, with a check icon, only when its preset is found and selected.
    const QScopedValueRollback<bool> redrawing(m_redrawing, true);
    for (QPushButton* chip : m_chips) {
        const TerminalThemePreset* preset = presetById(chip->property("presetId").toString());
        const bool selected = m_settings && preset && isPresetChipSelected(*m_settings, *preset);
        chip->setChecked(selected);
        chip->setIcon(selected ? icon(QStringLiteral("check"), QColor::fromRgba(colors::accent), 18)
                               : QIcon());
    }
    for (SwatchRow* row : m_rows)
        row->setColor(m_preview[row->slot()]);
}

void TerminalAppearanceBody::choosePreset(const QString& id) {
    if (!m_settings)
        return;
    // The QPointer makes the continuations do nothing if the body is destroyed before applyPreset
    // completes.
    QPointer<TerminalAppearanceBody> self(this);
    // The chip's own toggle is undone at once: selection follows the settings only.
    redraw();
    // On success, chips and swatches follow the new settings. On failure, redraw puts the chips
    // back to match the unchanged settings.
    m_settings->applyPreset(id)
        .then([self] {
            if (self)
                self->sync();
        })
        .onFailed([self] {
            if (self)
                self->redraw();
        });
}

// The returned future finishes when the flow ends. That is at once for an unknown key or missing
// settings, after Cancel, or once updateSingleColor succeeds or fails. The dialog starts from the
// colour the swatch shows.
QFuture<void> TerminalAppearanceBody::pickColor(const QString& slotKey) {
    auto done = std::make_shared<QFutureInterface<void>>();
    done->reportStarted();
    const auto slot = slotForKey(slotKey.toStdString());
    if (!slot || !m_settings) {
        done->reportFinished();
        return done->future();
    }

    QPointer<TerminalAppearanceBody> self(this);
    const Argb current = m_preview[*slot];
    showColorPickerDialog(this, slotLabel(*slot), current)
        .then([self, done, slotKey](const std::optional<Argb>& chosen) {
            // Cancel, a destroyed body or missing settings end the flow with nothing written.
            if (!chosen || !self || !self->m_settings) {
                done->reportFinished();
                return;
            }
            self->m_settings->updateSingleColor(slotKey, *chosen)
                .then([self, done] {
                    if (self)
                        self->sync();
                    done->reportFinished();
                })
                .onFailed([self, done] {
                    if (self)
                        self->redraw();
                    done->reportFinished();
                });
        });
    return done->future();
}

// ---------------------------------------------------------------------------------------

QFuture<void> showTerminalAppearanceSheet(QWidget* window, TerminalSettings& settings) {
    // The sheet shows the body, and detach cuts the settings link when the sheet finishes. The
    // returned future drops the sheet's int result.
    auto* body = new TerminalAppearanceBody(settings);
    auto* sheet = new BottomSheet(window, body);
    sheet->setAccessibleName(body->accessibleName());
    QObject::connect(sheet, &ModalLayer::finished, body, &TerminalAppearanceBody::detach);
    return sheet->open().then([](int) {});
}

TerminalAppearanceBody* findTerminalAppearanceBody(const QWidget* window) {
    if (!window)
        return nullptr;
    // Searches the whole top-level window and returns the first body whose grandparent is a
    // ModalLayer that has not finished.
    const auto bodies = window->window()->findChildren<TerminalAppearanceBody*>();
    for (TerminalAppearanceBody* body : bodies) {
        auto* layer =
            qobject_cast<ModalLayer*>(body->parentWidget() ? body->parentWidget()->parentWidget() : nullptr);
        if (layer && !layer->isFinished())
            return body;
    }
    return nullptr;
}

TerminalAppearanceBody* showTerminalAppearanceGalleryState(QWidget* window, TerminalSettings& settings,
                                                           TerminalAppearanceGalleryState state) {
    // Animations are switched off while the fixed state is built, then restored to their previous
    // setting. presetChosen applies the "ocean" preset. Other states apply solarized with the
    // caret and background replaced, and colorDialog also opens the picker for the background
    // slot.
    const bool animations = ModalLayer::animationsEnabled();
    ModalLayer::setAnimationsEnabled(false);
    if (state == TerminalAppearanceGalleryState::presetChosen) {
        settings.applyPreset(QStringLiteral("ocean"));
    } else {
        // Solarized with a warmer caret and background: a palette of the user's own.
        const TerminalColors custom = presetById(u"solarized")
                                          ->colors.with(TerminalColorSlot::cursor, 0xFFFFB300)
                                          .with(TerminalColorSlot::background, 0xFF101820);
        settings.applyCustomTheme(custom);
    }
    showTerminalAppearanceSheet(window, settings);
    TerminalAppearanceBody* body = findTerminalAppearanceBody(window);
    if (body && state == TerminalAppearanceGalleryState::colorDialog)
        body->pickColor(QStringLiteral("background"));
    ModalLayer::setAnimationsEnabled(animations);
    return body;
}

} // namespace corvane
