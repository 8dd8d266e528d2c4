#pragma once
#include <QString>
#include <QTemporaryDir>

namespace corvane::test {

// A throwaway per-user folder tree: HOME and the XDG data/config folders point into a
// temporary directory for the lifetime of the object, so QStandardPaths and QSettings
// read and write only there. The previous values are restored on destruction.
class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    QString path() const { return m_dir.path(); }

private:
    QTemporaryDir m_dir;
    QByteArray m_oldHome, m_oldData, m_oldConfig;
};

} // namespace corvane::test
