/*
 * Turns a DndPayload into MIME data and back. The fields are written as compact JSON under
 * kMimeType, with the browser id stored as a decimal string. A drop is read back only when that id
 * matches the receiving browser's own.
 */
#include "files/sftp_drag_payload.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace corvane {

QMimeData* DndPayload::toMimeData(quint64 browserId) const {
    QJsonObject o;
    // The id is stored as text because JSON numbers are doubles and cannot hold every quint64
    // exactly.
    o[QStringLiteral("browser")] = QString::number(browserId);
    o[QStringLiteral("fromLocal")] = fromLocal;
    o[QStringLiteral("entryPath")] = entryPath;
    o[QStringLiteral("entryName")] = entryName;
    o[QStringLiteral("isDirectory")] = isDirectory;
    // The QMimeData has no parent, so the caller owns it.
    auto* mime = new QMimeData;
    mime->setData(QString::fromLatin1(kMimeType), QJsonDocument(o).toJson(QJsonDocument::Compact));
    return mime;
}

std::optional<DndPayload> DndPayload::fromMimeData(const QMimeData* mime, quint64 browserId) {
    if (!mime || !mime->hasFormat(QString::fromLatin1(kMimeType)))
        return std::nullopt;
    // Data that is not JSON parses to an empty object. Its "browser" value is then an empty
    // string, which never equals a number, so the drop is refused.
    const QJsonObject o = QJsonDocument::fromJson(mime->data(QString::fromLatin1(kMimeType))).object();
    if (o.value(QStringLiteral("browser")).toString() != QString::number(browserId))
        return std::nullopt;
    DndPayload p;
    // Missing fields fall back to false or an empty string.
    p.fromLocal = o.value(QStringLiteral("fromLocal")).toBool();
    p.entryPath = o.value(QStringLiteral("entryPath")).toString();
    p.entryName = o.value(QStringLiteral("entryName")).toString();
    p.isDirectory = o.value(QStringLiteral("isDirectory")).toBool();
    return p;
}

} // namespace corvane
