/*
 * Builds the main window around the home screen, which keeps a reference to the file dialogs this
 * window owns. The home screen is deleted before those dialogs.
 */
#include "corvane_app.h"

#include "platform/ui/file_dialogs.h"
#include "screens/home_screen.h"
#include "widgets/common/notice_bar.h"

namespace corvane {

CorvaneApp::CorvaneApp(HostStore& hosts, TerminalSettings& settings, Preferences& preferences,
                       std::unique_ptr<FileDialogs> dialogs, QWidget* parent)
    : QMainWindow(parent), m_dialogs(dialogs ? std::move(dialogs) : std::make_unique<QtFileDialogs>()),
      m_home(new HomeScreen(hosts, settings, preferences, *m_dialogs, this)), m_notices(nullptr) {
    setWindowTitle(QStringLiteral("Corvane"));
    setCentralWidget(m_home);
    m_notices = new NoticeBar(this);
    resize(1280, 800);
    setMinimumSize(720, 480);
}

CorvaneApp::~CorvaneApp() {
    // The home screen holds a reference to the dialogs; it goes first.
    delete takeCentralWidget();
}

} // namespace corvane
