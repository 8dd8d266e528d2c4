#pragma once
// Records the events a widget tree sends to assistive tools, while it lives, in place of
// the platform's bridge.
#include <QAccessible>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

namespace corvane::test {

class AccessibleEventRecorder {
public:
    struct Event {
        QPointer<QObject> object;
        QAccessible::Event type;
        QString name; // the object's accessible name when the event was sent
    };

    AccessibleEventRecorder() {
        instance() = this;
        m_previous = QAccessible::installUpdateHandler([](QAccessibleEvent* event) {
            if (AccessibleEventRecorder* recorder = instance()) {
                QAccessibleInterface* iface = event->accessibleInterface();
                recorder->m_events.append(
                    {event->object(), event->type(), iface ? iface->text(QAccessible::Name) : QString()});
            }
        });
    }
    ~AccessibleEventRecorder() {
        QAccessible::installUpdateHandler(m_previous);
        instance() = nullptr;
    }
    AccessibleEventRecorder(const AccessibleEventRecorder&) = delete;
    AccessibleEventRecorder& operator=(const AccessibleEventRecorder&) = delete;

    // How many events of `type` were sent for `object` since the last clear().
    int count(const QObject* object, QAccessible::Event type) const {
        int n = 0;
        for (const Event& event : m_events)
            n += event.object == object && event.type == type;
        return n;
    }
    // The names announced with `type`, in order.
    QStringList names(QAccessible::Event type) const {
        QStringList found;
        for (const Event& event : m_events)
            if (event.type == type)
                found << event.name;
        return found;
    }
    void clear() { m_events.clear(); }

private:
    static AccessibleEventRecorder*& instance() {
        static AccessibleEventRecorder* current = nullptr;
        return current;
    }
    QList<Event> m_events;
    QAccessible::UpdateHandler m_previous = nullptr;
};

} // namespace corvane::test
