#pragma once
// One tab of the top bar's strip: a rounded chip with a terminal icon, the label and a
// close mark that has its own click area.
#include <QWidget>

class QLabel;
class QToolButton;

namespace corvane {

class SessionTabChip : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxLabelWidth = 160;

    SessionTabChip(QString tabId, QWidget* parent = nullptr);

    void setLabel(const QString& label);
    void setSelected(bool selected);
    const QString& tabId() const { return m_tabId; }
    QString label() const { return m_fullLabel; }
    bool isSelected() const { return m_selected; }
    QToolButton* closeButton() const { return m_close; }
    // Lights the chip up for kFlashMs (the visual bell of the tab's terminal).
    static constexpr int kFlashMs = 150;
    void flash();
    bool isFlashing() const { return m_flashing; }

signals:
    void selectRequested(const QString& tabId);
    void closeRequested(const QString& tabId);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void restyle();

    QString m_tabId;
    QString m_fullLabel;
    bool m_selected = false;
    bool m_flashing = false;
    QLabel* m_icon;
    QLabel* m_label;
    QToolButton* m_close;
};

} // namespace corvane
