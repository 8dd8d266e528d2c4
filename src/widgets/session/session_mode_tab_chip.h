#pragma once
// The label of one of a session panel's two tabs (Terminal, SFTP): an icon and a text in a
// rounded box, blue when selected.
#include <QAbstractButton>

namespace corvane {

class SessionModeTabChip : public QAbstractButton {
    Q_OBJECT
public:
    SessionModeTabChip(const QString& iconName, const QString& label, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    // Lights the chip up for kFlashMs (the terminal's visual bell).
    static constexpr int kFlashMs = 150;
    void flash();
    bool isFlashing() const { return m_flashing; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_iconName;
    bool m_selected = false;
    bool m_flashing = false;
};

} // namespace corvane
