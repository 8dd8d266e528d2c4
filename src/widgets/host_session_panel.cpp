/*
 * Shows a session tab's panel: a centred title and subtitle taken from the host profile, painted
 * in the terminal's own colours. The constructor places the two labels between equal stretches,
 * colours the panel once and again on every TerminalSettings::changed, then fills the labels.
 * setProfile redraws only when the profile differs. The destructor reports `disconnected` through
 * the state callback when one was given.
 */
#include "widgets/host_session_panel.h"

#include "services/terminal_settings.h"
#include "theme/colors.h"

#include <QLabel>
#include <QVBoxLayout>

namespace corvane {

HostSessionPanel::HostSessionPanel(QString tabId, HostProfile profile, HostStore& store, TerminalSettings& settings,
                                   StateCallback onSessionStateChanged, QWidget* parent)
    : QWidget(parent), m_tabId(std::move(tabId)), m_profile(std::move(profile)), m_store(store), m_settings(settings),
      m_onSessionStateChanged(std::move(onSessionStateChanged)), m_title(new QLabel(this)),
      m_subtitle(new QLabel(this)) {
    setObjectName(QStringLiteral("HostSessionPanel"));
    // Needed so that the Window colour set by recolour is painted behind the labels.
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    m_title->setAlignment(Qt::AlignHCenter);
    m_title->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 600;"));
    m_subtitle->setAlignment(Qt::AlignHCenter);
    m_subtitle->setStyleSheet(QStringLiteral("color: %1;").arg(QColor::fromRgba(colors::muted).name()));
    layout->addWidget(m_title);
    layout->addWidget(m_subtitle);
    layout->addStretch(1);
    // The panel takes the terminal's background so switching tabs never flashes.
    auto recolour = [this] {
        QPalette p = palette();
        p.setColor(QPalette::Window, QColor::fromRgba(m_settings.colors().background()));
        p.setColor(QPalette::WindowText, QColor::fromRgba(m_settings.colors().foreground()));
        setPalette(p);
    };
    recolour();
    // With `this` as context, the connection ends when the panel is destroyed, even if the
    // settings live on.
    connect(&m_settings, &TerminalSettings::changed, this, recolour);
    showProfile();
}

HostSessionPanel::~HostSessionPanel() {
    if (m_onSessionStateChanged)
        m_onSessionStateChanged(HostSessionState::disconnected);
}

void HostSessionPanel::setProfile(const HostProfile& profile) {
    // An equal profile returns at once, so the home screen's handover at every redraw leaves the
    // labels alone.
    if (profile == m_profile)
        return;
    m_profile = profile;
    showProfile();
}

void HostSessionPanel::showProfile() {
    m_title->setText(m_profile.name());
    m_subtitle->setText(m_profile.displaySubtitle());
}

} // namespace corvane
