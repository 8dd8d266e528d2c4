/*
 * Helpers for a single transfer: the kind of conflict a stat result means, a check on names sent
 * by the server, the notice and question texts, and whether a partial file can be resumed.
 * SftpTransferFooter holds the state of the one transfer the footer shows. xferBegin() hands the
 * footer to a new transfer under a new id, xferProgress() takes updates only for that id, smooths
 * the speed and says when to repaint, and xferClear() frees the footer. The line and bar methods
 * derive the footer's text and fraction from the stored state.
 */
#include "files/sftp_transfer_state.h"

#include "files/sftp_format.h"

#include <QElapsedTimer>
#include <QLocale>

#include <cmath>

namespace corvane {

// No stat result means nothing is there; a folder gives directory, and anything else counts as a
// file.
SftpRemoteConflict remoteConflictOf(const std::optional<SftpAttributes>& statResult) {
    if (!statResult)
        return SftpRemoteConflict::none;
    return statResult->isDirectory() ? SftpRemoteConflict::directory : SftpRemoteConflict::file;
}

bool isSafeRemoteName(const QString& name) {
    // Refuses empty, "." and "..", and any name with "/", "\" or NUL, so a name is accepted only
    // as one component.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    return !name.contains(u'/') && !name.contains(u'\\') && !name.contains(QChar(u'\0'));
}

QString sftpUnsafeNameNotice(const QString& name) {
    return QStringLiteral("Cannot download: unsafe file name “") + name +
           QStringLiteral("” from the server.");
}

QString sftpUploadFolderConflictNotice(const QString& displayName, bool userInitiated,
                                       const QString& remoteFilePath) {
    // A transfer the user started names the item; an Auto Upload names the full remote path.
    if (userInitiated)
        return QStringLiteral("Cannot upload: a folder named “") + displayName +
               QStringLiteral("” already exists on the server.");
    return QStringLiteral("Auto Upload skipped: remote path is a folder (") + remoteFilePath +
           QStringLiteral(").");
}

QString sftpDownloadFolderConflictNotice(const QString& name) {
    return QStringLiteral("Cannot download: “") + name + QStringLiteral("” is already a folder here.");
}

QString sftpReplaceRemoteText(const QString& name) {
    return QStringLiteral("A file named “") + name +
           QStringLiteral("” already exists on the server. Replace it with the uploaded file?");
}

QString sftpReplaceLocalText(const QString& name) {
    return QStringLiteral("A file named “") + name +
           QStringLiteral("” already exists in this folder. Replace it with the downloaded file?");
}

bool sftpCanResume(std::optional<qint64> partialSize, std::optional<qint64> sourceSize) {
    // Both sizes must be known, and the partial file must be non-empty and no larger than the
    // source: 4096 of 10000 is true, while 0 or 12000 is false.
    return partialSize && sourceSize && *partialSize > 0 && *partialSize <= *sourceSize;
}

QString sftpResumeText(const QString& name, bool upload, qint64 partialSize,
                       std::optional<qint64> sourceSize) {
    // Without a source size only the partial size is shown.
    const QString done = sourceSize
                             ? formatBytes(partialSize) + QStringLiteral(" of ") + formatBytes(*sourceSize)
                             : formatBytes(partialSize);
    return QStringLiteral("“") + name + QStringLiteral("” was partly ") +
           (upload ? QStringLiteral("uploaded") : QStringLiteral("downloaded")) +
           QStringLiteral(" before (") + done + QStringLiteral("). Resume where it stopped, or start over?");
}

QString sftpTransferFailedNotice(bool upload, const QString& error, bool resumable) {
    QString text = (upload ? QStringLiteral("Upload failed: ") : QStringLiteral("Download failed: ")) + error;
    if (resumable)
        text += QStringLiteral(" · Resume it from Transfers");
    return text;
}

QString sftpScanningText(int itemsFound) {
    // The English locale fixes the grouping: 1234 gives "Scanning… 1,234 items" and 1 gives
    // "Scanning… 1 item".
    const QString count = QLocale(QLocale::English).toString(itemsFound);
    return QStringLiteral("Scanning… ") + count +
           (itemsFound == 1 ? QStringLiteral(" item") : QStringLiteral(" items"));
}

namespace {

qint64 monotonicMicros() {
    // One timer, started on the first call, serves every footer built without a clock.
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.nsecsElapsed() / 1000;
}

const QString kDot = QStringLiteral(" · ");

} // namespace

SftpTransferFooter::SftpTransferFooter(Clock clock)
    : m_clock(clock ? std::move(clock) : Clock(monotonicMicros)) {}

qint64 SftpTransferFooter::now() const {
    return m_clock();
}

quint64 SftpTransferFooter::xferBegin(const QString& label, const QString& name,
                                      std::optional<qint64> total) {
    // Each transfer gets a new id, so updates still arriving from an earlier one are ignored. The
    // paint time is set to now, so the first update repaints only after kRepaintMinUs, unless a
    // scan ends.
    m_owner = ++m_lastId;
    m_xferLabel = label;
    m_xferName = name;
    m_xferDone = 0;
    m_xferTotal = total;
    m_xferSpeed = 0;
    m_xferSampleAt.reset();
    m_xferSampleBytes.reset();
    m_xferPaintAt = now();
    m_xferScanned.reset();
    m_cancelling = false;
    return m_owner;
}

bool SftpTransferFooter::xferProgress(quint64 id, qint64 done, std::optional<qint64> total,
                                      std::optional<int> scanned) {
    // A cleared footer has owner 0, so id 0 never matches.
    if (id == 0 || id != m_owner)
        return false; // a transfer that no longer shows in the footer
    // The scan has ended when the previous update had a count and this one has none.
    const bool scanEnded = m_xferScanned && !scanned;
    m_xferScanned = scanned;
    const qint64 t = now();
    if (!m_xferSampleAt || !m_xferSampleBytes) {
        // The first update only records a baseline; the speed stays 0 until a second sample.
        m_xferSampleAt = t;
        m_xferSampleBytes = done;
    } else {
        const double dt = static_cast<double>(t - *m_xferSampleAt) / 1e6;
        if (dt >= kSampleMinUs / 1e6) {
            // For example, 1,000,000 bytes over 0.5 s give an instant rate of 2,000,000 B/s, which
            // pulls the speed toward it by kSmoothing.
            const double instant = static_cast<double>(done - *m_xferSampleBytes) / dt;
            m_xferSpeed = (1.0 - kSmoothing) * m_xferSpeed + kSmoothing * instant;
            m_xferSampleAt = t;
            m_xferSampleBytes = done;
        }
    }
    m_xferDone = done;
    // An update without a total keeps the one already known.
    if (total)
        m_xferTotal = total;
    // The end of the walk is drawn at once: the count must not stay up as if still scanning.
    if (scanEnded || !m_xferPaintAt || t - *m_xferPaintAt >= kRepaintMinUs) {
        m_xferPaintAt = t;
        return true;
    }
    return false;
}

void SftpTransferFooter::xferClear() {
    m_owner = 0;
    m_xferLabel.reset();
    m_xferName.reset();
    m_xferDone = 0;
    m_xferTotal.reset();
    m_xferSpeed = 0;
    m_xferSampleAt.reset();
    m_xferSampleBytes.reset();
    m_xferPaintAt.reset();
    m_xferScanned.reset();
    m_cancelling = false;
}

QString SftpTransferFooter::titleLine() const {
    return m_xferLabel.value_or(QString()) + u' ' + m_xferName.value_or(QString());
}

bool SftpTransferFooter::isUpload() const {
    // Whether the transfer is an upload is read only from the label text.
    return m_xferLabel == QStringLiteral("Uploading");
}

QString SftpTransferFooter::statusLine() const {
    if (m_xferScanned)
        return sftpScanningText(*m_xferScanned); // no speed or total yet
    QString line = sftpFmtSpeed(m_xferSpeed);
    // With no positive total only the bytes so far are shown.
    if (!m_xferTotal || *m_xferTotal < 1)
        return line + kDot + sftpFmtBytes(m_xferDone) + QStringLiteral(" transferred");
    const qint64 total = *m_xferTotal;
    // Done beyond the total clamps to 0 remaining.
    const qint64 remaining = std::clamp<qint64>(total - m_xferDone, 0, total);
    line += kDot + sftpFmtBytes(remaining) + QStringLiteral(" remaining");
    // The estimate needs more than 256 B/s and must be under 604800 seconds. For example,
    // 2,000,000 bytes left at 500,000 B/s give "~" plus the 4-second estimate.
    if (m_xferSpeed > 256) {
        const double eta = static_cast<double>(remaining) / m_xferSpeed;
        if (std::isfinite(eta) && eta >= 0 && eta < 604800)
            line += QStringLiteral(" · ~") + sftpFmtEta(std::round(eta)) + QStringLiteral(" left");
    }
    return line;
}

QString SftpTransferFooter::byteLine() const {
    // Without a positive total only the bytes done are shown; otherwise the line reads done " / "
    // total.
    if (!m_xferTotal || *m_xferTotal < 1)
        return sftpFmtBytes(m_xferDone);
    return sftpFmtBytes(m_xferDone) + QStringLiteral(" / ") + sftpFmtBytes(*m_xferTotal);
}

std::optional<double> SftpTransferFooter::barFraction() const {
    // No fraction while scanning or with an unknown or negative total. A zero total counts as
    // full, and 750 of 1000 gives 0.75, clamped to 0–1.
    if (m_xferScanned)
        return std::nullopt;
    if (!m_xferTotal || *m_xferTotal < 0)
        return std::nullopt;
    if (*m_xferTotal == 0)
        return 1.0;
    return std::clamp(static_cast<double>(m_xferDone) / static_cast<double>(*m_xferTotal), 0.0, 1.0);
}

} // namespace corvane
