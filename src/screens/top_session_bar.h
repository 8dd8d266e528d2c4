#pragma once
// The bar above every rail page (hosts-column toggle, title, tab strip, "+" and the
// palette button) and the host strip under it.
#include "models/host_profile.h"
#include "models/host_session_state.h"
#include "widgets/session/session_tab_chip.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

class QHBoxLayout;
class QLabel;
class QScrollArea;
class QToolButton;

namespace corvane {

class HostStatusBadge;
class SessionTabChip;

struct TabView {
    QString tabId;
    QString label;
    bool selected = false;
};

class TopSessionBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 52;

    explicit TopSessionBar(QWidget* parent = nullptr);

    // The toggle shows only on the Hosts page; its look follows the column's visibility.
    void setSidebarToggle(bool onHostsPage, bool columnShown);
    void setTabs(const QList<TabView>& tabs);
    // Flashes a tab's chip (its terminal rang the bell); nothing for an unknown tab.
    void flashTab(const QString& tabId);

    QToolButton* sidebarToggle() const { return m_toggle; }
    QToolButton* openSessionButton() const { return m_plus; }
    QToolButton* terminalColorsButton() const { return m_palette; }
    QList<SessionTabChip*> chips() const;
    QScrollArea* tabStrip() const { return m_strip; }

signals:
    void toggleSidebarRequested();
    void tabSelected(const QString& tabId);
    void tabCloseRequested(const QString& tabId);
    void openSessionRequested();
    void terminalColorsRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QToolButton* m_toggle;
    QScrollArea* m_strip;
    QWidget* m_stripContent;
    QHBoxLayout* m_stripLayout;
    QToolButton* m_plus;
    QToolButton* m_palette;
    QHash<QString, QPointer<SessionTabChip>> m_chips;
    QList<SessionTabChip*> m_order;
};

// Under the bar, while the hosts column is hidden: the active tab's host with its badge
// and a button that closes the active tab.
class HostStrip : public QWidget {
    Q_OBJECT
public:
    explicit HostStrip(QWidget* parent = nullptr);
    void setHost(const HostProfile& host, std::optional<HostSessionState> badge);

    QLabel* nameLabel() const { return m_name; }
    QLabel* subtitleLabel() const { return m_subtitle; }
    HostStatusBadge* badge() const { return m_badge; }
    QToolButton* closeTabButton() const { return m_close; }

signals:
    void closeTabRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();
    QString m_fullName, m_fullSubtitle;
    QLabel* m_name;
    QLabel* m_subtitle;
    HostStatusBadge* m_badge;
    QToolButton* m_close;
};

} // namespace corvane
