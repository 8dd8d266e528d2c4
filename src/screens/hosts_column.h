#pragma once
// The hosts column of the Hosts page: the search field and buttons, then the saved hosts
// as cards in a lazily drawn list, or the empty-state message.
#include "models/host_profile.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <QWidget>

class QLineEdit;
class QListView;
class QStackedWidget;
class QPushButton;

namespace corvane {

class HostListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    void setHosts(QList<HostProfile> hosts);
    const QList<HostProfile>& hosts() const { return m_hosts; }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QList<HostProfile> m_hosts;
};

// Draws one host card per row; only rows in view are ever painted.
class HostCardDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    static constexpr int kCardHeight = 72;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class HostsColumn : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 380;

    explicit HostsColumn(QWidget* parent = nullptr);

    // Shows `filtered`; `storeIsEmpty` picks the "No hosts yet" state over "no match".
    void setHosts(const QList<HostProfile>& filtered, bool storeIsEmpty);
    void setSearchText(const QString& text);

    QLineEdit* searchField() const { return m_search; }
    QListView* listView() const { return m_list; }
    HostListModel* model() const { return m_model; }
    // 0: cards, 1: "No hosts yet", 2: "No hosts match your search."
    int shownState() const;

signals:
    void searchTextChanged(const QString& text);
    void newHostRequested();
    void terminalLookRequested();
    void hostActivated(const QString& hostId);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLineEdit* m_search;
    QListView* m_list;
    HostListModel* m_model;
    QStackedWidget* m_body;
};

} // namespace corvane
