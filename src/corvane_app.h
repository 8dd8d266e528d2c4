#pragma once
// The application object: the themed main window whose content is the HomeScreen,
// built with the two long-lived services that start-up has already loaded.
#include "platform/ui/file_dialogs.h"

#include <QMainWindow>

#include <memory>

namespace corvane {

class HomeScreen;
class HostStore;
class NoticeBar;
class Preferences;
class TerminalSettings;

class CorvaneApp : public QMainWindow {
    Q_OBJECT
public:
    // `dialogs` defaults to the platform's file dialogs.
    CorvaneApp(HostStore& hosts, TerminalSettings& settings, Preferences& preferences,
               std::unique_ptr<FileDialogs> dialogs = nullptr, QWidget* parent = nullptr);
    ~CorvaneApp() override;

    HomeScreen* homeScreen() const { return m_home; }
    NoticeBar* noticeBar() const { return m_notices; }

private:
    std::unique_ptr<FileDialogs> m_dialogs;
    HomeScreen* m_home;
    NoticeBar* m_notices;
};

} // namespace corvane
