/*
 * Lists the jobs of an SftpTransferQueue, one row per job id, and keeps the rows in step with the
 * queue. The constructor builds the scrolling list and the bottom bar, connects the queue's
 * changed signal to sync() and runs sync() once. sync() adds a row for each new id, updates every
 * row's state text, bar and buttons, and deletes the rows of ids the queue no longer reports. Rows
 * keep the order in which they were first seen. Row and bulk buttons act on the queue directly,
 * and the view sees the outcome only through the next sync().
 */
#include "widgets/files/sftp_transfer_queue_view.h"

#include "theme/colors.h"
#include "widgets/common/switch_button.h"
#include "widgets/files/sftp_transfer_footer_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>

namespace corvane {

namespace {

QString labelStyle(QRgb color, int pixels) {
    return QStringLiteral("color: %1; font-size: %2px; background: transparent;")
        .arg(QColor::fromRgba(color).name())
        .arg(pixels);
}

// Queued and running jobs count as active; done, failed and cancelled ones count as ended, and
// these two groups enable Cancel all and Clear finished.
bool isActive(SftpTransferQueue::State state) {
    return state == SftpTransferQueue::State::queued || state == SftpTransferQueue::State::running;
}

} // namespace

QString SftpTransferQueueView::stateText(const SftpTransferQueue::Job& job) {
    using State = SftpTransferQueue::State;
    switch (job.state) {
    case State::queued:
        return QStringLiteral("Queued");
    case State::running:
        return job.cancelling ? QStringLiteral("Cancelling…") : QStringLiteral("Running");
    case State::done:
        return QStringLiteral("Done");
    case State::failed:
        // Only the first line: the server's words, one problem per line.
        return QStringLiteral("Failed: ") + job.error.section(u'\n', 0, 0);
    case State::cancelled:
        return QStringLiteral("Cancelled");
    }
    // Reached only for a state value outside the listed cases.
    return QString();
}

SftpTransferQueueView::SftpTransferQueueView(SftpTransferQueue& queue, bool keepTimes,
                                             std::function<void(bool)> setKeepTimes, QWidget* parent)
    : QWidget(parent), m_queue(queue) {
    setObjectName(QStringLiteral("SftpTransferQueue"));
    setAccessibleName(QStringLiteral("Transfers"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    layout->setSpacing(10);

    auto* scroll = new QScrollArea(this);
    // A resizable scroll widget lets the list take the full width and scroll once it grows taller
    // than the view.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* list = new QWidget(scroll);
    m_rows = new QVBoxLayout(list);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(12);
    m_empty = new QLabel(QStringLiteral("No transfers"), list);
    m_empty->setStyleSheet(labelStyle(colors::muted, 13));
    // The list holds the empty-list label first and a stretch last; sync() inserts rows between
    // them, which keeps the rows packed at the top.
    m_rows->addWidget(m_empty);
    m_rows->addStretch(1);
    scroll->setWidget(list);
    layout->addWidget(scroll, 1);

    auto* bottom = new QHBoxLayout;
    m_keepTimes = new SwitchButton(this);
    m_keepTimes->setCheckable(true);
    m_keepTimes->setChecked(keepTimes);
    m_keepTimes->setAccessibleName(QStringLiteral("Keep modification times"));
    m_keepTimes->setToolTip(QStringLiteral("Keep modification times"));
    auto* keepLabel = new QLabel(QStringLiteral("Keep modification times"), this);
    keepLabel->setStyleSheet(labelStyle(colors::text, 13));
    keepLabel->setBuddy(m_keepTimes);
    // The switch is checked before this connection exists, so the initial value never reaches
    // setKeepTimes; with an empty callback a toggle changes only the switch.
    connect(m_keepTimes, &QAbstractButton::toggled, this, [set = std::move(setKeepTimes)](bool on) {
        if (set)
            set(on);
    });
    m_cancelAll = new QPushButton(QStringLiteral("Cancel all"), this);
    m_cancelAll->setAccessibleName(QStringLiteral("Cancel all"));
    connect(m_cancelAll, &QPushButton::clicked, &m_queue, &SftpTransferQueue::cancelAll);
    m_clearFinished = new QPushButton(QStringLiteral("Clear finished"), this);
    m_clearFinished->setAccessibleName(QStringLiteral("Clear finished"));
    m_clearFinished->setToolTip(QStringLiteral("Remove the transfers that have ended from the list"));
    connect(m_clearFinished, &QPushButton::clicked, &m_queue, &SftpTransferQueue::clearEnded);
    bottom->addWidget(m_keepTimes);
    bottom->addWidget(keepLabel, 1);
    bottom->addWidget(m_clearFinished);
    bottom->addWidget(m_cancelAll);
    layout->addLayout(bottom);

    connect(&m_queue, &SftpTransferQueue::changed, this, &SftpTransferQueueView::sync);
    sync();
}

QWidget* SftpTransferQueueView::rowOf(quint64 id) const {
    // An unknown id gives the fields of a default-constructed Row, as QHash::value() does for a
    // missing key; the other lookups below behave the same way.
    return m_rowOf.value(id).widget;
}

QPushButton* SftpTransferQueueView::cancelButtonOf(quint64 id) const {
    return m_rowOf.value(id).cancel;
}

QPushButton* SftpTransferQueueView::resumeButtonOf(quint64 id) const {
    return m_rowOf.value(id).resume;
}

QLabel* SftpTransferQueueView::stateLabelOf(quint64 id) const {
    return m_rowOf.value(id).state;
}

SftpTransferQueueView::Row SftpTransferQueueView::makeRow(const SftpTransferQueue::Job& job) {
    Row row;
    // Rows are parented to the list widget inside the scroll area, so deleting a row's widget also
    // deletes its labels, buttons and bar.
    row.widget = new QWidget(m_rows->parentWidget());
    row.widget->setAccessibleName(job.label);
    auto* layout = new QVBoxLayout(row.widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* top = new QHBoxLayout;
    const QString arrow =
        job.direction == SftpTransferQueue::Direction::upload ? QStringLiteral("↑ ") : QStringLiteral("↓ ");
    // A name from the server is shown as plain text.
    row.title = new QLabel(arrow + job.label, row.widget);
    row.title->setTextFormat(Qt::PlainText);
    row.title->setStyleSheet(labelStyle(colors::text, 13) + QStringLiteral(" font-weight: 600;"));
    row.cancel = new QPushButton(QStringLiteral("Cancel"), row.widget);
    row.cancel->setAccessibleName(QStringLiteral("Cancel"));
    row.cancel->setToolTip(QStringLiteral("Cancel this transfer"));
    // The buttons capture the job's id rather than the job, because sync() works on a copy of the
    // list that is gone once it returns.
    const quint64 id = job.id;
    connect(row.cancel, &QPushButton::clicked, this, [this, id] { m_queue.cancel(id); });
    row.resume = new QPushButton(QStringLiteral("Resume"), row.widget);
    row.resume->setAccessibleName(QStringLiteral("Resume"));
    row.resume->setToolTip(QStringLiteral("Resume this transfer where it stopped"));
    row.resume->setProperty("variant", "filled");
    connect(row.resume, &QPushButton::clicked, this, [this, id] { m_queue.resume(id); });
    top->addWidget(row.title, 1);
    top->addWidget(row.resume);
    top->addWidget(row.cancel);
    layout->addLayout(top);
    row.state = new QLabel(row.widget);
    row.state->setTextFormat(Qt::PlainText);
    row.state->setStyleSheet(labelStyle(colors::muted, 12));
    layout->addWidget(row.state);
    // sync() only ever gives row bars a fraction, so unlike the footer's bar they never sweep.
    row.bar = new SftpTransferProgressBar(row.widget);
    layout->addWidget(row.bar);
    return row;
}

void SftpTransferQueueView::sync() {
    // The present set records the snapshot's ids for the removal pass below.
    const QList<SftpTransferQueue::Job> jobs = m_queue.jobs();
    QSet<quint64> present;
    bool anyActive = false;
    bool anyEnded = false;
    for (const SftpTransferQueue::Job& job : jobs) {
        present.insert(job.id);
        auto it = m_rowOf.find(job.id);
        if (it == m_rowOf.end()) {
            it = m_rowOf.insert(job.id, makeRow(job));
            // With no rows the layout holds only the label and the stretch, so the first row goes
            // in at index 1, right after the label.
            m_rows->insertWidget(m_rows->count() - 1, it->widget); // above the stretch
        }
        const Row& row = *it;
        const QString progress = SftpTransferQueue::progressText(job);
        // A job with progress text shows the state, a middle dot, then that text; with empty
        // progress text it shows only the state.
        row.state->setText(progress.isEmpty() ? stateText(job)
                                              : stateText(job) + QStringLiteral(" · ") + progress);
        // With a known total the bar shows done over total, so 512 of 2048 bytes gives 0.25; with
        // no total a done job shows a full bar and any other job an empty one.
        if (job.bytesTotal > 0)
            row.bar->setFraction(qBound(0.0, double(job.bytesDone) / double(job.bytesTotal), 1.0));
        else
            row.bar->setFraction(job.state == SftpTransferQueue::State::done ? 1.0 : 0.0);
        const bool active = isActive(job.state);
        anyActive = anyActive || active;
        anyEnded = anyEnded || !active;
        row.cancel->setVisible(active);
        // Cancel is hidden once a job has ended, and stays visible but disabled while the job is
        // cancelling.
        row.cancel->setEnabled(active && !job.cancelling);
        row.resume->setVisible(job.resumable);
    }
    // Rows whose id is missing from the snapshot are deleted and dropped from the map; deleting
    // the widget also takes it out of the layout.
    for (auto it = m_rowOf.begin(); it != m_rowOf.end();) {
        if (present.contains(it.key())) {
            ++it;
            continue;
        }
        delete it->widget;
        it = m_rowOf.erase(it);
    }
    // "No transfers" shows only for an empty queue, and each bulk button is enabled only while at
    // least one job is active or ended.
    m_empty->setVisible(jobs.isEmpty());
    m_cancelAll->setEnabled(anyActive);
    m_clearFinished->setEnabled(anyEnded);
}

} // namespace corvane
