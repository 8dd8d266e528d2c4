#include "corvane_app.h"

#include "screens/home_screen.h"
#include "widgets/notice_bar.h"

namespace corvane {

CorvaneApp::CorvaneApp(HostStore& hosts, Preferences& preferences, QWidget* parent)
    : QMainWindow(parent), m_home(new HomeScreen(hosts, preferences, this)), m_notices(nullptr) {
    setWindowTitle(QStringLiteral("Corvane"));
    setCentralWidget(m_home);
    m_notices = new NoticeBar(this);
    resize(1280, 800);
    setMinimumSize(720, 480);
}

CorvaneApp::~CorvaneApp() = default;

} // namespace corvane
