#pragma once
// The colour dialog: a saturation-and-value area with a hue slider, an alpha slider,
// read-outs in RGB, HSV and HSL, and a hexadecimal field; "Cancel" and "Apply".
#include <QAbstractSlider>
#include <QFuture>
#include <QWidget>

#include <cstdint>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace corvane {

using Argb = std::uint32_t;

// The square field of saturation (left to right) and value (bottom to top) for one hue.
class SaturationValueArea : public QWidget {
    Q_OBJECT
public:
    explicit SaturationValueArea(QWidget* parent = nullptr);

    void setHue(qreal hue); // 0..1
    void setSaturationValue(qreal saturation, qreal value);
    qreal saturation() const { return m_saturation; }
    qreal value() const { return m_value; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return width; }
    QSize sizeHint() const override { return {300, 300}; }

signals:
    // Reported on every change the user makes.
    void saturationValueChanged(qreal saturation, qreal value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void pickAt(const QPointF& position);
    void userSet(qreal saturation, qreal value);

    qreal m_hue = 0;
    qreal m_saturation = 0;
    qreal m_value = 0;
};

// A horizontal slider drawn as a colour ramp: the hue circle, or a colour's alpha over a
// checkerboard.
class ColorRampSlider : public QAbstractSlider {
    Q_OBJECT
public:
    enum class Ramp { hue, alpha };
    ColorRampSlider(Ramp ramp, QWidget* parent = nullptr);

    // The opaque colour whose alpha an alpha ramp shows.
    void setBaseColor(const QColor& color);
    QSize sizeHint() const override { return {300, 28}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QRectF trackRect() const;
    void setFromX(qreal x);

    Ramp m_ramp;
    QColor m_base = Qt::white;
};

// The colour picker control. Every change made through any of its parts is reported
// through colorChanged; setColor() reports nothing.
class ColorPicker : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 300;

    explicit ColorPicker(Argb initial, QWidget* parent = nullptr);

    Argb color() const { return m_argb; }
    void setColor(Argb argb);

    SaturationValueArea* saturationValueArea() const { return m_area; }
    ColorRampSlider* hueSlider() const { return m_hue; }
    ColorRampSlider* alphaSlider() const { return m_alpha; }
    QLineEdit* hexField() const { return m_hex; }
    QLabel* rgbReadout() const { return m_rgb; }
    QLabel* hsvReadout() const { return m_hsv; }
    QLabel* hslReadout() const { return m_hsl; }

signals:
    void colorChanged(Argb argb);

private:
    void fromHsv();   // after the area or the hue slider moved
    void fromAlpha(); // after the alpha slider moved
    void fromHex(const QString& text);
    void changedBy(QObject* source);
    void refresh(QObject* source);

    Argb m_argb;
    // Kept apart from m_argb so that hue and saturation survive greys and black.
    qreal m_hueF = 0, m_saturationF = 0, m_valueF = 0;
    SaturationValueArea* m_area;
    ColorRampSlider* m_hue;
    ColorRampSlider* m_alpha;
    QLabel* m_rgb;
    QLabel* m_hsv;
    QLabel* m_hsl;
    QLineEdit* m_hex;
    bool m_refreshing = false;
};

// The dialog content: title, the picker in a scroll area, "Cancel" and "Apply".
class ColorPickerDialog : public QWidget {
    Q_OBJECT
public:
    ColorPickerDialog(const QString& title, Argb initial, QWidget* parent = nullptr);

    // The colour Apply gives: the starting colour until the picker reports a change.
    Argb chosenColor() const { return m_chosen; }

    ColorPicker* picker() const { return m_picker; }
    QPushButton* cancelButton() const { return m_cancel; }
    QPushButton* applyButton() const { return m_apply; }

signals:
    void cancelRequested();
    void applyRequested();

private:
    Argb m_chosen;
    ColorPicker* m_picker;
    QPushButton* m_cancel;
    QPushButton* m_apply;
};

// Shows the colour dialog over the window of `anchor`. Completes with the chosen colour
// after "Apply", or with none after "Cancel", Esc or a click outside the dialog.
QFuture<std::optional<Argb>> showColorPickerDialog(QWidget* anchor, const QString& title, Argb initial);

// "#AARRGGBB", upper case.
QString argbHexText(Argb argb);

} // namespace corvane
