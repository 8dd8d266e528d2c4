/*
 * Builds the colour dialog from a saturation-and-value square and two ramp sliders, all feeding
 * one ColorPicker that owns the ARGB value. Each input writes the picker's hue, saturation and
 * value fields or its ARGB word. changedBy then refreshes every other part and emits colorChanged.
 * The m_refreshing flag stops the sliders' valueChanged handlers from acting while refresh pushes
 * values back. ColorPickerDialog keeps the last reported colour, and showColorPickerDialog shows
 * it in a centred modal layer and turns the layer's end into a future carrying the colour or
 * nothing.
 */
#include "widgets/appearance/color_picker_dialog.h"

#include "theme/colors.h"
#include "widgets/common/bottom_sheet.h"

#include <QFutureInterface>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

namespace corvane {

namespace {

// Fills rect with light grey, then paints white cells of `cell` pixels on alternate squares. Each
// row is offset by one cell (row 0 starts at x=0, row 1 at x=1), so translucent colours show over
// a checker. The clip trims cells past the edge.
void paintCheckerboard(QPainter& painter, const QRectF& rect, int cell = 6) {
    painter.save();
    painter.setClipRect(rect);
    painter.fillRect(rect, QColor(0xCC, 0xCC, 0xCC));
    for (int y = 0; y * cell < rect.height(); ++y) {
        for (int x = (y % 2); x * cell < rect.width(); x += 2)
            painter.fillRect(QRectF(rect.left() + x * cell, rect.top() + y * cell, cell, cell), Qt::white);
    }
    painter.restore();
}

// The thumb is the filled circle with a 2 px white ring, plus a faint dark ring 1.5 px outside it,
// so it stands out on light and dark colours alike.
void paintThumb(QPainter& painter, const QPointF& center, qreal radius, const QColor& fill) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(fill);
    painter.setPen(QPen(Qt::white, 2));
    painter.drawEllipse(center, radius, radius);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor(0, 0, 0, 120), 1));
    painter.drawEllipse(center, radius + 1.5, radius + 1.5);
    painter.restore();
}

// Clamps to 0..1 and rounds to a whole percentage: 0.456 gives 46.
int percent(float fraction) {
    return qRound(std::clamp(fraction, 0.0f, 1.0f) * 100.0f);
}

// Qt reports -1 as the hue of achromatic colours, and that is shown as 0. Other hues are rounded
// to degrees and wrapped, so 0.999 (359.6°) shows as 0, not 360.
int degrees(float hue) {
    return hue < 0 ? 0 : qRound(hue * 360.0f) % 360;
}

} // namespace

// Zero-padded to eight hex digits, so 0x00FF0000 becomes #00FF0000.
QString argbHexText(Argb argb) {
    return QStringLiteral("#%1").arg(argb, 8, 16, QLatin1Char('0')).toUpper();
}

// ---------------------------------------------------------------------------------------

SaturationValueArea::SaturationValueArea(QWidget* parent) : QWidget(parent) {
    // Strong focus lets the arrow keys reach keyPressEvent. The fixed square size equals the
    // picker's width.
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(QStringLiteral("Saturation and value"));
    setCursor(Qt::CrossCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(ColorPicker::kWidth, ColorPicker::kWidth);
}

// The setters only store clamped values and repaint. They never emit, so the picker can push
// values in without starting a feedback loop.
void SaturationValueArea::setHue(qreal hue) {
    m_hue = std::clamp(hue, 0.0, 1.0);
    update();
}

void SaturationValueArea::setSaturationValue(qreal saturation, qreal value) {
    m_saturation = std::clamp(saturation, 0.0, 1.0);
    m_value = std::clamp(value, 0.0, 1.0);
    update();
}

void SaturationValueArea::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF area = rect();
    // Square corners: the pure hue, whitened towards the left, darkened towards the bottom.
    painter.fillRect(area, QColor::fromHsvF(static_cast<float>(m_hue), 1.0f, 1.0f));
    QLinearGradient white(area.topLeft(), area.topRight());
    white.setColorAt(0, Qt::white);
    white.setColorAt(1, QColor(255, 255, 255, 0));
    painter.fillRect(area, white);
    QLinearGradient black(area.topLeft(), area.bottomLeft());
    black.setColorAt(0, QColor(0, 0, 0, 0));
    black.setColorAt(1, Qt::black);
    painter.fillRect(area, black);

    // Maps saturation to x and value to y across width-1 and height-1. On a 300 px square, s=1 and
    // v=0 land on pixel (299, 299). pickAt uses the inverse mapping.
    const QPointF thumb(m_saturation * (width() - 1), (1.0 - m_value) * (height() - 1));
    paintThumb(painter, thumb, 7,
               QColor::fromHsvF(static_cast<float>(m_hue), static_cast<float>(m_saturation),
                                static_cast<float>(m_value)));
    if (hasFocus()) {
        painter.setPen(QPen(QColor::fromRgba(colors::accent), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(rect().adjusted(1, 1, -1, -1));
    }
}

// Points outside the square are clamped by setSaturationValue, so dragging past an edge pins at 0
// or 1. max(1, …) avoids dividing by zero on a 1 px widget.
void SaturationValueArea::pickAt(const QPointF& position) {
    const qreal w = std::max(1, width() - 1);
    const qreal h = std::max(1, height() - 1);
    userSet(position.x() / w, 1.0 - position.y() / h);
}

// The path for user changes: it stores the clamped values, then emits the clamped pair rather than
// the raw input.
void SaturationValueArea::userSet(qreal saturation, qreal value) {
    setSaturationValue(saturation, value);
    emit saturationValueChanged(m_saturation, m_value);
}

// Every press is accepted, but only the left button takes focus and picks a colour.
void SaturationValueArea::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        setFocus(Qt::MouseFocusReason);
        pickAt(event->position());
    }
    event->accept();
}

// Dragging keeps picking only while the left button is held. Other moves are accepted and ignored.
void SaturationValueArea::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton)
        pickAt(event->position());
    event->accept();
}

// Arrow keys move the thumb by 0.01, or by 0.1 with Shift. Left and right change saturation; up
// and down change value. Any other key goes to QWidget's handler.
void SaturationValueArea::keyPressEvent(QKeyEvent* event) {
    const qreal step = (event->modifiers() & Qt::ShiftModifier) ? 0.1 : 0.01;
    switch (event->key()) {
    case Qt::Key_Left:
        userSet(m_saturation - step, m_value);
        break;
    case Qt::Key_Right:
        userSet(m_saturation + step, m_value);
        break;
    case Qt::Key_Up:
        userSet(m_saturation, m_value + step);
        break;
    case Qt::Key_Down:
        userSet(m_saturation, m_value - step);
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

// ---------------------------------------------------------------------------------------

ColorRampSlider::ColorRampSlider(Ramp ramp, QWidget* parent) : QAbstractSlider(parent), m_ramp(ramp) {
    // Hue runs 0..359 degrees, so 360 never appears; alpha runs 0..255. Page steps are 15° or 16
    // alpha levels. Every value change repaints the slider.
    setOrientation(Qt::Horizontal);
    setFocusPolicy(Qt::StrongFocus);
    setRange(0, ramp == Ramp::hue ? 359 : 255);
    setSingleStep(1);
    setPageStep(ramp == Ramp::hue ? 15 : 16);
    setAccessibleName(ramp == Ramp::hue ? QStringLiteral("Hue") : QStringLiteral("Alpha"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(28);
    connect(this, &QAbstractSlider::valueChanged, this, qOverload<>(&QWidget::update));
}

// Alpha is forced to 255 so the ramp's end shows the opaque colour; the slider's own value
// supplies the alpha.
void ColorRampSlider::setBaseColor(const QColor& color) {
    m_base = color;
    m_base.setAlpha(255);
    update();
}

// The track is 12 px tall, vertically centred, and inset 10 px on each side to leave room for the
// thumb drawn at its ends.
QRectF ColorRampSlider::trackRect() const {
    return QRectF(10, (height() - 12) / 2.0, width() - 20, 12);
}

void ColorRampSlider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track = trackRect();
    QPainterPath path;
    path.addRoundedRect(track, 6, 6);
    painter.save();
    painter.setClipPath(path);
    QLinearGradient ramp(track.topLeft(), track.topRight());
    if (m_ramp == Ramp::hue) {
        // Seven stops at 0°, 60°, … 360°. i % 6 makes the last stop red again, so the ramp closes
        // the hue circle.
        for (int i = 0; i <= 6; ++i)
            ramp.setColorAt(i / 6.0, QColor::fromHsvF(static_cast<float>(i % 6) / 6.0f, 1.0f, 1.0f));
    } else {
        // The checkerboard is painted before the ramp so it shows through the transparent end.
        paintCheckerboard(painter, track);
        QColor transparent = m_base;
        transparent.setAlpha(0);
        ramp.setColorAt(0, transparent);
        ramp.setColorAt(1, m_base);
    }
    painter.fillRect(track, ramp);
    painter.restore();

    // The thumb's position as a fraction of the range: 180 on 0..359 gives about 0.501. A
    // degenerate range pins the thumb at the left end.
    const qreal fraction = maximum() > minimum() ? qreal(value() - minimum()) / (maximum() - minimum()) : 0;
    const QPointF center(track.left() + fraction * track.width(), track.center().y());
    QColor thumb =
        m_ramp == Ramp::hue ? QColor::fromHsvF(static_cast<float>(value()) / 360.0f, 1.0f, 1.0f) : m_base;
    // The alpha thumb shows the base colour at the current alpha, so a value of 128 gives a
    // half-transparent thumb.
    if (m_ramp == Ramp::alpha)
        thumb.setAlpha(value());
    paintThumb(painter, center, 8, thumb);
    if (hasFocus()) {
        painter.setPen(QPen(QColor::fromRgba(colors::accent), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(center, 11.5, 11.5);
    }
}

// Maps x to a value. On a 300 px widget the track spans 10..290, so x=150 gives fraction 0.5,
// which becomes hue 180 (0.5 × 359 rounded). Clicks beyond either end are clamped.
void ColorRampSlider::setFromX(qreal x) {
    const QRectF track = trackRect();
    const qreal fraction = std::clamp((x - track.left()) / std::max<qreal>(1, track.width()), 0.0, 1.0);
    setValue(minimum() + qRound(fraction * (maximum() - minimum())));
}

// A press takes focus, marks the slider as down, and jumps the value to the pointer.
void ColorRampSlider::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        setFocus(Qt::MouseFocusReason);
        setSliderDown(true);
        setFromX(event->position().x());
    }
    event->accept();
}

void ColorRampSlider::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton)
        setFromX(event->position().x());
    event->accept();
}

// ---------------------------------------------------------------------------------------

ColorPicker::ColorPicker(Argb initial, QWidget* parent)
    : QWidget(parent), m_argb(initial), m_area(new SaturationValueArea(this)),
      m_hue(new ColorRampSlider(ColorRampSlider::Ramp::hue, this)),
      m_alpha(new ColorRampSlider(ColorRampSlider::Ramp::alpha, this)), m_rgb(new QLabel(this)),
      m_hsv(new QLabel(this)), m_hsl(new QLabel(this)), m_hex(new QLineEdit(this)) {
    // The picker column is fixed at kWidth, the same width as the square.
    setFixedWidth(kWidth);
    setAccessibleName(QStringLiteral("Color picker"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(m_area);
    layout->addWidget(m_hue);
    layout->addWidget(m_alpha);

    auto* readouts = new QGridLayout;
    readouts->setHorizontalSpacing(12);
    readouts->setVerticalSpacing(4);
    const QString muted = QColor::fromRgba(colors::muted).name();
    // Each readout gets a muted caption as its buddy, and the caption becomes its accessible name.
    // Values are selectable so they can be copied.
    auto addReadout = [&](int row, const QString& caption, QLabel* value) {
        auto* label = new QLabel(caption, this);
        label->setStyleSheet(QStringLiteral("color: %1;").arg(muted));
        label->setBuddy(value);
        value->setAccessibleName(caption);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        readouts->addWidget(label, row, 0);
        readouts->addWidget(value, row, 1);
    };
    addReadout(0, QStringLiteral("RGB"), m_rgb);
    addReadout(1, QStringLiteral("HSV"), m_hsv);
    addReadout(2, QStringLiteral("HSL"), m_hsl);
    readouts->setColumnStretch(1, 1);
    layout->addLayout(readouts);

    auto* hexRow = new QHBoxLayout;
    auto* hexLabel = new QLabel(QStringLiteral("Hex"), this);
    hexLabel->setStyleSheet(QStringLiteral("color: %1;").arg(muted));
    hexLabel->setBuddy(m_hex);
    m_hex->setAccessibleName(QStringLiteral("Hex"));
    m_hex->setPlaceholderText(QStringLiteral("#AARRGGBB"));
    // The validator allows an optional '#' and up to eight hex digits, so half-typed text stays
    // editable. fromHex applies only six- or eight-digit text.
    m_hex->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("#?[0-9A-Fa-f]{0,8}")), m_hex));
    QFont mono(QStringLiteral("Consolas"));
    mono.setFamilies({QStringLiteral("Consolas"), QStringLiteral("monospace")});
    mono.setStyleHint(QFont::Monospace);
    m_hex->setFont(mono);
    hexRow->addWidget(hexLabel);
    hexRow->addWidget(m_hex, 1);
    layout->addLayout(hexRow);

    // The area reports s and v already clamped. fromHsv rebuilds the RGB bits and keeps the alpha,
    // and changedBy then skips pushing the values back into the area.
    connect(m_area, &SaturationValueArea::saturationValueChanged, this, [this](qreal s, qreal v) {
        m_saturationF = s;
        m_valueF = v;
        fromHsv();
        changedBy(m_area);
    });
    // refresh sets m_refreshing while it writes this slider, so its own setValue calls do not come
    // back here.
    connect(m_hue, &QAbstractSlider::valueChanged, this, [this](int value) {
        if (m_refreshing)
            return;
        // Slider degrees become 0..1: 180 becomes 0.5.
        m_hueF = value / 360.0;
        fromHsv();
        changedBy(m_hue);
    });
    connect(m_alpha, &QAbstractSlider::valueChanged, this, [this] {
        if (m_refreshing)
            return;
        fromAlpha();
        changedBy(m_alpha);
    });
    // textEdited fires only for user typing, never for setText, so refresh's rewrite of the field
    // is not parsed again. editingFinished replaces whatever was typed with the canonical text of
    // the current colour.
    connect(m_hex, &QLineEdit::textEdited, this, [this](const QString& text) { fromHex(text); });
    connect(m_hex, &QLineEdit::editingFinished, this, [this] { m_hex->setText(argbHexText(m_argb)); });

    // Fills every part from the initial colour without emitting anything.
    setColor(initial);
}

// Saturation and value always follow the new colour. refresh(nullptr) then updates every part, the
// hex field included, and nothing is emitted.
void ColorPicker::setColor(Argb argb) {
    m_argb = argb;
    const QColor color = QColor::fromRgba(argb);
    const float hue = color.hsvHueF();
    if (hue >= 0) // greys have no hue: keep the one shown
        m_hueF = hue;
    m_saturationF = color.hsvSaturationF();
    m_valueF = color.valueF();
    refresh(nullptr);
}

// Rebuilds only the RGB bits from the HSV fields and keeps the alpha byte. With m_argb 0x80000000
// and pure red in HSV, the result is 0x80FF0000.
void ColorPicker::fromHsv() {
    QColor color = QColor::fromHsvF(static_cast<float>(m_hueF), static_cast<float>(m_saturationF),
                                    static_cast<float>(m_valueF));
    m_argb = (m_argb & 0xFF000000u) | (color.rgb() & 0x00FFFFFFu);
}

// The slider value (0..255) becomes the top byte and the RGB bits stay: value 64 on 0xFF112233
// gives 0x40112233.
void ColorPicker::fromAlpha() {
    m_argb = (static_cast<Argb>(m_alpha->value()) << 24) | (m_argb & 0x00FFFFFFu);
}

// Accepts text with or without '#'. Invalid hex, or any length other than 6 or 8 digits, leaves
// the colour unchanged, so partial typing does no harm.
void ColorPicker::fromHex(const QString& text) {
    QString digits = text;
    if (digits.startsWith(QLatin1Char('#')))
        digits.remove(0, 1);
    bool ok = false;
    // Eight hex digits fill exactly 32 bits, so the accepted lengths fit in an Argb.
    const Argb parsed = digits.toUInt(&ok, 16);
    if (!ok)
        return;
    if (digits.size() == 8) {
        m_argb = parsed;
    } else if (digits.size() == 6) {
        // RRGGBB keeps the alpha already chosen.
        m_argb = (m_argb & 0xFF000000u) | parsed;
    } else {
        return;
    }
    // The HSV fields are re-derived here, keeping the old hue when the colour is a grey.
    const QColor color = QColor::fromRgba(m_argb);
    if (color.hsvHueF() >= 0)
        m_hueF = color.hsvHueF();
    m_saturationF = color.hsvSaturationF();
    m_valueF = color.valueF();
    changedBy(m_hex);
}

// refresh runs before the emit, so listeners see every part already showing the new colour.
void ColorPicker::changedBy(QObject* source) {
    refresh(source);
    emit colorChanged(m_argb);
}

// Pushes m_argb and the HSV fields into every part except source, which already shows the user's
// value. The area always receives the hue, because a hue change must repaint it. The sliders and
// hex field are skipped when they are the source, so a drag or typed text is not overwritten.
void ColorPicker::refresh(QObject* source) {
    m_refreshing = true;
    const QColor color = QColor::fromRgba(m_argb);
    if (source != m_area) {
        m_area->setHue(m_hueF);
        m_area->setSaturationValue(m_saturationF, m_valueF);
    } else {
        m_area->setHue(m_hueF);
    }
    if (source != m_hue)
        m_hue->setValue(qRound(m_hueF * 360.0) % 360);
    if (source != m_alpha)
        m_alpha->setValue(color.alpha());
    // The alpha ramp repaints with the new base colour on every refresh.
    m_alpha->setBaseColor(color);
    if (source != m_hex)
        m_hex->setText(argbHexText(m_argb));

    // Readouts come from the ARGB value, not the HSV fields, so a grey reads hue 0 even while the
    // picker remembers another hue.
    m_rgb->setText(QStringLiteral("%1, %2, %3").arg(color.red()).arg(color.green()).arg(color.blue()));
    m_hsv->setText(QStringLiteral("%1°, %2%, %3%")
                       .arg(degrees(color.hsvHueF()))
                       .arg(percent(color.hsvSaturationF()))
                       .arg(percent(color.valueF())));
    m_hsl->setText(QStringLiteral("%1°, %2%, %3%")
                       .arg(degrees(color.hslHueF()))
                       .arg(percent(color.hslSaturationF()))
                       .arg(percent(color.lightnessF())));
    m_refreshing = false;
}

// ---------------------------------------------------------------------------------------

ColorPickerDialog::ColorPickerDialog(const QString& title, Argb initial, QWidget* parent)
    : QWidget(parent), m_chosen(initial), m_picker(new ColorPicker(initial)),
      m_cancel(new QPushButton(QStringLiteral("Cancel"), this)),
      m_apply(new QPushButton(QStringLiteral("Apply"), this)) {
    // The object name lets style sheets target the dialog.
    setObjectName(QStringLiteral("ColorPickerDialog"));
    setAccessibleName(title);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(16);

    auto* heading = new QLabel(title, this);
    heading->setStyleSheet(QStringLiteral("font-size: 20px;"));
    layout->addWidget(heading);

    auto* scroll = new ContentSizedScrollArea(this);
    scroll->setAccessibleName(title);
    scroll->setContent(m_picker);
    // Stretch factor 1 gives the scroll area all the spare height, above the button row.
    layout->addWidget(scroll, 1);

    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    for (QPushButton* button : {m_cancel, m_apply}) {
        button->setProperty("variant", QStringLiteral("text"));
        button->setAccessibleName(button->text());
        button->setAutoDefault(false);
        actions->addWidget(button);
    }
    layout->addLayout(actions);

    // m_chosen follows each reported change; until one arrives it stays at the starting colour.
    connect(m_picker, &ColorPicker::colorChanged, this, [this](Argb argb) { m_chosen = argb; });
    connect(m_cancel, &QPushButton::clicked, this, &ColorPickerDialog::cancelRequested);
    connect(m_apply, &QPushButton::clicked, this, &ColorPickerDialog::applyRequested);
}

// Bridges the modal layer's end to a future. The shared promise outlives this call through the
// lambdas. settle reports at most once, so whichever comes first, finished or the layer's
// destruction, decides the result and the other is ignored. Only kAccepted yields the dialog's
// colour; any other result yields nullopt.
QFuture<std::optional<Argb>> showColorPickerDialog(QWidget* anchor, const QString& title, Argb initial) {
    auto promise = std::make_shared<QFutureInterface<std::optional<Argb>>>();
    promise->reportStarted();
    auto* dialog = new ColorPickerDialog(title, initial);
    auto* layer = new CenteredDialogLayer(anchor, dialog);
    QObject::connect(dialog, &ColorPickerDialog::cancelRequested, layer,
                     [layer] { layer->finish(ModalLayer::kDismissed); });
    QObject::connect(dialog, &ColorPickerDialog::applyRequested, layer,
                     [layer] { layer->finish(ModalLayer::kAccepted); });
    auto settle = [promise](std::optional<Argb> chosen) {
        if (promise->isFinished())
            return;
        promise->reportResult(chosen);
        promise->reportFinished();
    };
    // The colour is read from the dialog at the moment the layer finishes.
    QObject::connect(layer, &ModalLayer::finished, [settle, dialog](int result) {
        settle(result == ModalLayer::kAccepted ? std::optional<Argb>(dialog->chosenColor()) : std::nullopt);
    });
    // A layer torn down with its window still answers: no colour.
    QObject::connect(layer, &QObject::destroyed, [settle] { settle(std::nullopt); });
    layer->open();
    return promise->future();
}

} // namespace corvane
