#pragma once
// What a dragged row of the SFTP browser carries, and its MIME form. A payload is tied to
// the browser it was dragged in, so drops from other browsers and other programs are refused.
#include <QMimeData>
#include <QString>

#include <optional>

namespace corvane {

// The data carried by a dragged row.
struct DndPayload {
    bool fromLocal = false;
    QString entryPath; // local path, or the full remote path
    QString entryName;
    bool isDirectory = false;

    bool operator==(const DndPayload&) const = default;

    static constexpr const char* kMimeType = "application/x-corvane-sftp-row";
    // `browserId` ties the payload to the browser it was dragged in; other browsers and
    // other programs' drops are not accepted.
    QMimeData* toMimeData(quint64 browserId) const;
    static std::optional<DndPayload> fromMimeData(const QMimeData* mime, quint64 browserId);
};

} // namespace corvane
