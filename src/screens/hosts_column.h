#pragma once
// The hosts column of the Hosts page: the search field and buttons, then the saved hosts
// as cards in a lazily drawn list, or the empty-state message. Only cards in view are
// painted, so a store of thousands of hosts opens and filters at once.
#include "models/host_profile.h"
#include "models/host_session_state.h"

#include <QAbstractListModel>
#include <QHash>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

class QLabel;
class QLineEdit;
class QListView;
class QStackedWidget;
class QToolButton;

namespace corvane {

// One card's facts, decided by the home screen.
struct HostCardInfo {
    HostProfile profile;
    bool selectedHere = false; // the active tab belongs to this host
    bool hasTabs = false;
    std::optional<HostSessionState> badge;
};

class HostListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Roles { NameRole = Qt::UserRole + 1, SubtitleRole, IdRole, SelectedRole, HasTabsRole, BadgeRole };

    using QAbstractListModel::QAbstractListModel;
    void setCards(QList<HostCardInfo> cards);
    const QList<HostCardInfo>& cards() const { return m_cards; }
    // The row of the host's card; -1 when it has none.
    int rowOf(const QString& hostId) const;
    QList<HostProfile> hosts() const;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<HostCardInfo> m_cards;
};

// Draws one host card per row.
class HostCardDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kCardHeight = 72;
    static constexpr int kBadgeExtra = 18;
    static constexpr int kCardGap = 10;

    explicit HostCardDelegate(QObject* parent = nullptr) : QStyledItemDelegate(parent) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setSpinAngle(qreal angle) { m_spinAngle = angle; }

private:
    qreal m_spinAngle = 0;
};

class HostsColumn : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 380;
    static constexpr int kLongPressMs = 500;
    enum class Shown { cards, noHosts, noMatch };

    explicit HostsColumn(QWidget* parent = nullptr);

    // Shows `cards`; `storeIsEmpty` picks "No hosts yet" over "No hosts match your search.".
    void setCards(const QList<HostCardInfo>& cards, bool storeIsEmpty);
    void setSearchText(const QString& text);
    // A muted line under the buttons; an empty text hides it.
    void setNote(const QString& text);
    QLabel* noteLabel() const { return m_note; }

    QLineEdit* searchField() const { return m_search; }
    QListView* listView() const { return m_list; }
    HostListModel* model() const { return m_model; }
    Shown shown() const;
    // The "Disconnect" button of a host's card, present only while the host has tabs.
    QToolButton* disconnectButton(const QString& hostId) const { return m_disconnect.value(hostId); }

signals:
    void searchTextChanged(const QString& text);
    void newHostRequested();
    void terminalLookRequested();
    void importSshConfigRequested();
    void hostActivated(const QString& hostId);
    void hostMenuRequested(const QString& hostId);
    void disconnectRequested(const QString& hostId);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void placeDisconnectButtons();
    QString hostIdAt(const QPoint& viewportPos) const;

    QLineEdit* m_search;
    QLabel* m_note = nullptr;
    QListView* m_list;
    HostListModel* m_model;
    HostCardDelegate* m_delegate;
    QStackedWidget* m_body;
    QHash<QString, QPointer<QToolButton>> m_disconnect;
    QTimer m_spin;
    qreal m_spinAngle = 0;
    QTimer m_longPress;
    QString m_pressedHostId;
    bool m_longPressFired = false;
};

} // namespace corvane
