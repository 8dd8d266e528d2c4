#pragma once
// Texts of the SFTP browser: row size labels and the transfer footer's numbers.
#include "files/sftp_browser_state.h"

#include <QString>

#include <optional>

namespace corvane {

// Row size label: "512 B", "1.5 KB", "1.0 MB", "1.50 GB" (powers of 1024).
QString formatBytes(qint64 bytes);

// formatBytes of a local regular file's length, read now; none for anything else (a
// folder, a broken link) or when the length cannot be read.
std::optional<QString> fileSizeLabel(const LocalEntry& entry);

// Footer byte count: "512 B", "1.5 KB", "3.20 MB" (no larger unit).
QString sftpFmtBytes(qint64 bytes);
// Footer speed: "1024 B/s", "1.5 KB/s", "1.50 MB/s".
QString sftpFmtSpeed(double bytesPerSecond);
// Footer time left: "42s", "3m 7s", "2h 5m" (whole units, truncated).
QString sftpFmtEta(double seconds);

} // namespace corvane
