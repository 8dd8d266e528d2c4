/*
 * Turns byte counts, speeds and seconds into short texts for file rows and the transfer footer.
 * Each function picks one unit from thresholds at powers of 1024, then prints with a set number of
 * decimals.
 */
#include "files/sftp_format.h"

#include <QFileInfo>

#include <cmath>

namespace corvane {

namespace {

QString fixed(double value, int decimals) {
    return QString::number(value, 'f', decimals);
}

} // namespace

// The unit is chosen before rounding, so 1,048,575 bytes is below the MB threshold and prints as
// "1024.0 KB".
QString formatBytes(qint64 bytes) {
    const double n = static_cast<double>(bytes);
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < 1048576)
        return fixed(n / 1024.0, 1) + QStringLiteral(" KB");
    if (bytes < 1073741824)
        return fixed(n / 1048576.0, 1) + QStringLiteral(" MB");
    return fixed(n / 1073741824.0, 2) + QStringLiteral(" GB");
}

std::optional<QString> fileSizeLabel(const LocalEntry& entry) {
    const QFileInfo info(entry.path);
    if (!info.exists() || !info.isFile())
        return std::nullopt;
    return formatBytes(info.size());
}

// MB is the largest unit here, so 3 GiB prints as "3072.00 MB".
QString sftpFmtBytes(qint64 bytes) {
    const double n = static_cast<double>(bytes);
    if (bytes < 1024)
        return QString::number(bytes) + QStringLiteral(" B");
    if (bytes < 1048576)
        return fixed(n / 1024.0, 1) + QStringLiteral(" KB");
    return fixed(n / 1048576.0, 2) + QStringLiteral(" MB");
}

// Below 1024 the value is rounded to whole bytes, so 1023.6 shows as "1024 B/s".
QString sftpFmtSpeed(double bytesPerSecond) {
    if (bytesPerSecond < 1024)
        return fixed(bytesPerSecond, 0) + QStringLiteral(" B/s");
    if (bytesPerSecond < 1048576)
        return fixed(bytesPerSecond / 1024.0, 1) + QStringLiteral(" KB/s");
    return fixed(bytesPerSecond / 1048576.0, 2) + QStringLiteral(" MB/s");
}

// Infinite or NaN input gives "0s", and negative input also ends at "0s". Worked values: 187
// seconds → "3m 7s"; 3725 seconds → 62 minutes → "1h 2m".
QString sftpFmtEta(double seconds) {
    const double whole = std::trunc(seconds);
    const qint64 totalSeconds = std::isfinite(whole) ? static_cast<qint64>(whole) : 0;
    const qint64 minutes = totalSeconds / 60;
    if (minutes >= 60)
        return QString::number(minutes / 60) + QStringLiteral("h ") + QString::number(minutes % 60) + u'm';
    if (minutes >= 1)
        return QString::number(minutes) + QStringLiteral("m ") + QString::number(totalSeconds % 60) + u's';
    return QString::number(std::clamp<qint64>(totalSeconds, 0, 9999)) + u's';
}

} // namespace corvane
