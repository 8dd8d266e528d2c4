/*
 * Points HOME, XDG_DATA_HOME and XDG_CONFIG_HOME into a temporary folder with data and config
 * subfolders for the object's lifetime, and puts the saved values back in the destructor.
 */
#include "support/temp_home.h"

#include <QDir>
#include <QStandardPaths>

namespace corvane::test {

TempHome::TempHome()
    : m_oldHome(qgetenv("HOME")), m_oldData(qgetenv("XDG_DATA_HOME")),
      m_oldConfig(qgetenv("XDG_CONFIG_HOME")) {
    QDir(m_dir.path()).mkpath("data");
    QDir(m_dir.path()).mkpath("config");
    qputenv("HOME", m_dir.path().toUtf8());
    qputenv("XDG_DATA_HOME", (m_dir.path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (m_dir.path() + "/config").toUtf8());
}

TempHome::~TempHome() {
    // A variable saved as empty, whether it was unset or set to an empty string, is unset again
    // rather than set.
    auto restore = [](const char* name, const QByteArray& value) {
        if (value.isEmpty())
            qunsetenv(name);
        else
            qputenv(name, value);
    };
    restore("HOME", m_oldHome);
    restore("XDG_DATA_HOME", m_oldData);
    restore("XDG_CONFIG_HOME", m_oldConfig);
}

} // namespace corvane::test
