#pragma once
// A full-width row of a sheet or menu: an icon, a title and an optional subtitle.
#include <QAbstractButton>
#include <QColor>

namespace corvane {

class SheetRow : public QAbstractButton {
    Q_OBJECT
public:
    SheetRow(const QString& iconName, const QColor& iconColor, const QString& title,
             const QString& subtitle = {}, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    const QString& subtitle() const { return m_subtitle; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString m_iconName;
    QColor m_iconColor;
    QString m_subtitle;
    bool m_hover = false;
};

} // namespace corvane
