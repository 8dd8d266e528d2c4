#pragma once
// Finding and driving controls the way an assistive tool does: through the accessibility
// tree of a window.
#include "widgets/common/bottom_sheet.h"

#include <QAccessible>
#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

#include <optional>

namespace corvane::test {

// The first interface under `iface` (itself included) whose name is `name` and, unless
// none is given, whose role is `role` (a field and its label share a name).
inline QAccessibleInterface* findAccessible(QAccessibleInterface* iface, const QString& name,
                                            std::optional<QAccessible::Role> role = std::nullopt) {
    if (!iface)
        return nullptr;
    if (iface->text(QAccessible::Name) == name && (!role || iface->role() == *role))
        return iface;
    for (int i = 0; i < iface->childCount(); ++i)
        if (auto* found = findAccessible(iface->child(i), name, role))
            return found;
    return nullptr;
}

inline QAccessibleInterface* accessibleIn(QWidget* window, const QString& name,
                                          std::optional<QAccessible::Role> role = std::nullopt) {
    return findAccessible(QAccessible::queryAccessibleInterface(window), name, role);
}

// Inserts `text` into the field named `name`; checks whether it shows the text masked.
inline void fillField(QWidget* window, const QString& name, const QString& text, bool masked) {
    QAccessibleInterface* field = accessibleIn(window, name, QAccessible::EditableText);
    ASSERT_NE(field, nullptr) << name.toStdString();
    ASSERT_NE(field->editableTextInterface(), nullptr) << name.toStdString();
    EXPECT_EQ(field->state().passwordEdit, masked) << name.toStdString();
    field->editableTextInterface()->insertText(0, text);
}

inline void pressButton(QWidget* window, const QString& name) {
    QAccessibleInterface* button = accessibleIn(window, name, QAccessible::Button);
    ASSERT_NE(button, nullptr) << name.toStdString();
    ASSERT_NE(button->actionInterface(), nullptr);
    button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
}

// Flips a checkable control (a switch, a chip, a rail button) as an assistive tool does: its
// toggle action changes the state without a click.
inline void toggleAccessibly(QWidget* control) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(control);
    ASSERT_NE(iface, nullptr);
    ASSERT_NE(iface->actionInterface(), nullptr);
    ASSERT_TRUE(iface->actionInterface()->actionNames().contains(QAccessibleActionInterface::toggleAction()))
        << control->accessibleName().toStdString();
    iface->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
}

// Ticks the check box named `name`.
inline void tickBox(QWidget* window, const QString& name) {
    QAccessibleInterface* box = accessibleIn(window, name, QAccessible::CheckBox);
    ASSERT_NE(box, nullptr) << name.toStdString();
    ASSERT_NE(box->actionInterface(), nullptr);
    box->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(box->state().checked);
}

// The texts of the labels shown in `window`.
inline QStringList shownLabels(QWidget* window) {
    QStringList texts;
    for (QLabel* label : window->findChildren<QLabel*>())
        if (label->isVisible())
            texts << label->text();
    return texts;
}

// Dialogs appear and vanish at once while this lives (as in screenshots); the setting before
// comes back afterwards.
class InstantLayers {
public:
    InstantLayers() : m_before(ModalLayer::animationsEnabled()) { ModalLayer::setAnimationsEnabled(false); }
    ~InstantLayers() { ModalLayer::setAnimationsEnabled(m_before); }
    InstantLayers(const InstantLayers&) = delete;
    InstantLayers& operator=(const InstantLayers&) = delete;

private:
    bool m_before;
};

} // namespace corvane::test
