#pragma once
// The main window's content: the navigation rail, a 1-px line, and the right-hand column
// with the top bar above the page area. Every page stays alive while another is shown,
// except About, which exists only while its destination is selected.
#include "screens/home_screen_state.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QLabel;
class QStackedWidget;
class QToolButton;

namespace corvane {

class HostStore;
class HostsColumn;
class NavigationRail;
class Preferences;

class HomeScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kSidebarPrefKey = "corvane_hosts_sidebar_visible";

    HomeScreen(HostStore& hosts, Preferences& preferences, QWidget* parent = nullptr);

    const HomeScreenState& state() const { return m_state; }

    // Rail destination 0..6 (values outside are held within the range).
    void selectRail(int index);
    // Sets the flag, redraws at once, then stores it under "corvane_hosts_sidebar_visible".
    void setHostsSidebarVisible(bool visible);
    // Reads the stored flag (shown when nothing is stored) and redraws.
    void loadHostsSidebarPref();

    // Brings every widget in line with the state and the store.
    void refresh();

    // Builds the About page each time its destination is selected; replaced by the
    // About panel once it exists.
    using PageFactory = std::function<QWidget*(QWidget* parent)>;
    void setAboutPageFactory(PageFactory factory);

    // For tests and the screens gallery.
    QWidget* page(int index) const;
    QWidget* aboutPanel() const { return m_aboutPanel; }
    HostsColumn* hostsColumn() const { return m_hostsColumn; }
    NavigationRail* rail() const { return m_rail; }
    QToolButton* sidebarToggle() const { return m_sidebarToggle; }

signals:
    void stateChanged();

private:
    QWidget* buildTopBar();
    QWidget* buildHostsPage();
    QWidget* buildMainStage();
    void syncAboutPage();

    HostStore& m_hosts;
    Preferences& m_preferences;
    HomeScreenState m_state;

    NavigationRail* m_rail = nullptr;
    QStackedWidget* m_pages = nullptr;
    QToolButton* m_sidebarToggle = nullptr;
    HostsColumn* m_hostsColumn = nullptr;
    QWidget* m_hostsColumnLine = nullptr;
    QWidget* m_aboutSlot = nullptr;
    QPointer<QWidget> m_aboutPanel;
    PageFactory m_aboutFactory;
};

} // namespace corvane
