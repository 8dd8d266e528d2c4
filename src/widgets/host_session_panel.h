#pragma once
// The panel of one session tab. Its identity is the tab id; it stays alive while hidden,
// so whatever it holds survives switching tabs, hosts and pages. It reports its session's
// state through the callback given at construction, and `disconnected` when released.
#include "models/host_profile.h"
#include "models/host_session_state.h"

#include <QWidget>

#include <functional>

class QLabel;

namespace corvane {

class HostStore;
class TerminalSettings;

class HostSessionPanel : public QWidget {
    Q_OBJECT
public:
    using StateCallback = std::function<void(HostSessionState)>;

    HostSessionPanel(QString tabId, HostProfile profile, HostStore& store, TerminalSettings& settings,
                     StateCallback onSessionStateChanged, QWidget* parent = nullptr);
    ~HostSessionPanel() override;

    const QString& tabId() const { return m_tabId; }
    const HostProfile& profile() const { return m_profile; }
    // The home screen hands the latest profile over at every redraw.
    void setProfile(const HostProfile& profile);

private:
    void showProfile();

    QString m_tabId;
    HostProfile m_profile;
    HostStore& m_store;
    TerminalSettings& m_settings;
    StateCallback m_onSessionStateChanged;
    QLabel* m_title;
    QLabel* m_subtitle;
};

} // namespace corvane
