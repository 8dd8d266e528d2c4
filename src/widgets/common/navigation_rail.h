#pragma once
// The left navigation rail: a logo at the top, then one button per destination with its
// icon above its label; the selected one is drawn in the accent on a tinted pill.
#include <QAbstractButton>
#include <QList>
#include <QWidget>

class QButtonGroup;

namespace corvane {

struct RailDestination {
    QString label;
    QString icon;         // unselected icon name
    QString selectedIcon; // selected icon name
};

class RailButton : public QAbstractButton {
    Q_OBJECT
public:
    RailButton(const RailDestination& destination, QWidget* parent);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    RailDestination m_destination;
    bool m_keyboardFocus = false; // the focus ring shows only when reached by keyboard
};

class NavigationRail : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 80;

    NavigationRail(const QList<RailDestination>& destinations, QWidget* parent = nullptr);

    void setSelectedIndex(int index);
    int selectedIndex() const;
    RailButton* button(int index) const;
    int count() const { return static_cast<int>(m_buttons.size()); }

signals:
    void destinationSelected(int index);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<RailButton*> m_buttons;
    QButtonGroup* m_group;
};

} // namespace corvane
