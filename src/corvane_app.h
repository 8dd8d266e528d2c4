#pragma once
// The application object: the themed main window whose content is the HomeScreen,
// built with the two long-lived services that start-up has already loaded.
#include <QMainWindow>

#include <memory>

namespace corvane {

class HomeScreen;
class HostStore;
class NoticeBar;
class Preferences;

class CorvaneApp : public QMainWindow {
    Q_OBJECT
public:
    CorvaneApp(HostStore& hosts, Preferences& preferences, QWidget* parent = nullptr);
    ~CorvaneApp() override;

    HomeScreen* homeScreen() const { return m_home; }
    NoticeBar* noticeBar() const { return m_notices; }

private:
    HomeScreen* m_home;
    NoticeBar* m_notices;
};

} // namespace corvane
