/*
 * Builds each sheet as a body widget of SheetRow buttons handed to a BottomSheet, then turns the
 * sheet's integer result back into a meaning. Each row finishes the sheet with its own result at
 * or above ModalLayer::kAccepted. A list built alongside the rows maps that result to a code or a
 * host id. The list is held by std::shared_ptr, so the continuation attached with then() still
 * owns it after the function returns. Results outside the mapped range come back as an empty code
 * or a none choice.
 */
#include "screens/host_sheets.h"

#include "theme/colors.h"
#include "widgets/common/bottom_sheet.h"
#include "widgets/common/placeholder_page.h"
#include "widgets/common/sheet_row.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace corvane {

namespace {

// A title label for the top of a sheet body, with horizontal padding of its own.
QLabel* sheetTitle(const QString& text, QWidget* parent) {
    auto* title = new QLabel(text, parent);
    title->setStyleSheet(QStringLiteral("font-size: 16px; font-weight: 600; padding: 4px 20px 8px 20px;"));
    return title;
}

} // namespace

QFuture<QString> showHostMenu(QWidget* window, bool hostHasTabs) {
    auto* body = new QWidget();
    body->setAccessibleName(QStringLiteral("Host menu"));
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 8, 0, 12);
    layout->setSpacing(0);
    // Every row in the host menu uses this one neutral grey for its icon.
    const QColor grey(0xBD, 0xBD, 0xBD);
    struct Row {
        const char* icon;
        const char* title;
        const char* subtitle;
        const char* code;
    };
    QList<Row> rows;
    // The disconnect row is offered only when the host has tabs, and its presence shifts the other
    // results: with tabs, "edit" is kAccepted+1; without, it is kAccepted.
    if (hostHasTabs)
        rows.append({"link_off_outlined", "Disconnect all sessions", "Close every open tab for this host",
                     "disconnect"});
    rows.append({"edit", "Edit", "", "edit"});
    rows.append({"delete_outline", "Remove", "", "delete"});

    auto* sheet = new BottomSheet(window, body);
    sheet->setAccessibleName(QStringLiteral("Host menu"));
    // This list is filled in step with the rows, so a row's result is kAccepted plus its index
    // here.
    auto codes = std::make_shared<QStringList>();
    for (const Row& row : rows) {
        auto* button = new SheetRow(QString::fromLatin1(row.icon), grey, QString::fromUtf8(row.title),
                                    QString::fromUtf8(row.subtitle), body);
        const int result = ModalLayer::kAccepted + static_cast<int>(codes->size());
        codes->append(QString::fromLatin1(row.code));
        // The sheet is the connection's context object, so the connection goes away with the
        // sheet.
        QObject::connect(button, &SheetRow::clicked, sheet, [sheet, result] { sheet->finish(result); });
        layout->addWidget(button);
    }
    // Subtracting kAccepted gives the index. A result below kAccepted (the sheet was dismissed) or
    // past the end of the list gives an empty string.
    return sheet->open().then([codes](int result) {
        const int index = result - ModalLayer::kAccepted;
        return index >= 0 && index < codes->size() ? codes->at(index) : QString();
    });
}

QFuture<OpenSessionChoice> showOpenSessionSheet(QWidget* window, const QList<HostProfile>& hosts) {
    // The height is read from the top-level window, so the host list is capped at half of that
    // window's height.
    const int listMaxHeight = window->window()->height() / 2;
    auto* body = new QWidget();
    body->setAccessibleName(QStringLiteral("Open session"));
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 8, 0, 12);
    layout->setSpacing(4);
    layout->addWidget(sheetTitle(QStringLiteral("Open session"), body));

    auto* sheet = new BottomSheet(window, body);
    sheet->setAccessibleName(QStringLiteral("Open session"));
    auto ids = std::make_shared<QStringList>();
    // kAccepted itself means "New host". Host rows use kAccepted+1 onward, so the first host's
    // result is kAccepted+1 and maps to ids[0].
    constexpr int kNewHost = ModalLayer::kAccepted;
    // With no hosts there is no list, only this note; the "New host" row below is still added.
    if (hosts.isEmpty()) {
        auto* empty = new QLabel(QStringLiteral("No saved hosts yet. Create one below."), body);
        empty->setStyleSheet(
            QStringLiteral("color: %1; padding: 8px 20px;").arg(QColor::fromRgba(colors::muted).name()));
        layout->addWidget(empty);
    } else {
        auto* list = new ContentSizedScrollArea(body);
        list->setMaximumHeight(listMaxHeight);
        auto* rows = new QWidget();
        auto* rowsLayout = new QVBoxLayout(rows);
        rowsLayout->setContentsMargins(0, 0, 0, 0);
        rowsLayout->setSpacing(0);
        for (const HostProfile& host : hosts) {
            auto* row = new SheetRow(QStringLiteral("dns_rounded"), QColor::fromRgba(colors::accent),
                                     host.name(), host.displaySubtitle(), rows);
            const int result = kNewHost + 1 + static_cast<int>(ids->size());
            ids->append(host.id());
            QObject::connect(row, &SheetRow::clicked, sheet, [sheet, result] { sheet->finish(result); });
            rowsLayout->addWidget(row);
        }
        list->setContent(rows);
        layout->addWidget(list);
    }
    auto* divider = makeLine(Qt::Horizontal, body);
    layout->addWidget(divider);
    auto* newHost =
        new SheetRow(QStringLiteral("person_add"), QColor::fromRgba(colors::accent),
                     QStringLiteral("New host"), QStringLiteral("Create a new saved host profile"), body);
    QObject::connect(newHost, &SheetRow::clicked, sheet, [sheet] { sheet->finish(kNewHost); });
    layout->addWidget(newHost);

    // A result that matches neither "New host" nor a listed host leaves the choice at its default
    // kind, none.
    return sheet->open().then([ids](int result) {
        OpenSessionChoice choice;
        if (result == kNewHost) {
            choice.kind = OpenSessionChoice::newHost;
        } else if (result > kNewHost && result - kNewHost - 1 < ids->size()) {
            choice.kind = OpenSessionChoice::host;
            choice.hostId = ids->at(result - kNewHost - 1);
        }
        return choice;
    });
}

} // namespace corvane
