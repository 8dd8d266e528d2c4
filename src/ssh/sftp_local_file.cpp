#include "ssh/sftp_local_file.h"

#include <QFile>
#include <QMetaObject>
#include <QObject>
#include <QThreadPool>

#include <cerrno>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace corvane {

namespace {

// The threads local files are read and written on. A read of a pipe may block one for as
// long as nobody writes; there are enough for many such transfers. Never destroyed: its
// destruction at exit would wait for such a read.
QThreadPool& fileThreads() {
    static QThreadPool* pool = [] {
        auto* threads = new QThreadPool;
        threads->setMaxThreadCount(32);
        return threads;
    }();
    return *pool;
}

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Opens `path` for writing without following a link at its end: made anew (`replace`), or the
// file there when this user may continue it (`continueOwn`). Returns the descriptor, or -1
// with `error` set.
int openForWritingAt(const QString& path, SftpLocalFile::WriteMode mode, QString& error) {
    const QByteArray name = QFile::encodeName(path);
    if (mode == SftpLocalFile::WriteMode::replace) {
        // unlink() removes a link itself, never what it names.
        if (::unlink(name.constData()) != 0 && errno != ENOENT) {
            error = systemError(errno);
            return -1;
        }
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0)
            error = errno == EEXIST ? QStringLiteral("Something else was put in the place of the file")
                                    : systemError(errno);
        return fd;
    }
    const int fd = ::open(name.constData(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = errno == ELOOP ? QStringLiteral("The file is a link") : systemError(errno);
        return -1;
    }
    error = sftpForeignFileReason(fd);
    if (!error.isEmpty()) {
        ::close(fd);
        return -1;
    }
    return fd;
}

} // namespace

QString sftpForeignFileReason(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return systemError(errno);
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("The file is not a regular file");
    if (st.st_uid != ::geteuid())
        return QStringLiteral("The file belongs to another user");
    if ((st.st_mode & 022) != 0)
        return QStringLiteral("Other users can write the file");
    if (st.st_nlink != 1)
        return QStringLiteral("The file has other names");
    return {};
}

// The file and its queue of operations, shared by the object and the operations still to
// run. `receiver` lives on the creating thread; cleared (under the mutex) when the object
// goes, so no completion is posted afterwards. Operations hand their completion (which may
// hold the last reference to the object's owner) over to the creating thread, so that the
// owner never ends on a file thread.
struct SftpLocalFile::Shared : std::enable_shared_from_this<SftpLocalFile::Shared> {
    QFile file;
    std::mutex mutex;
    std::deque<std::function<void()>> queue;
    bool running = false;
    QObject* receiver = nullptr;

    explicit Shared(const QString& path) : file(path) {}

    // Runs `work` on a file thread after what was asked before.
    void run(std::function<void()> work) {
        std::lock_guard lock(mutex);
        queue.push_back(std::move(work));
        if (running)
            return;
        running = true;
        fileThreads().start([self = shared_from_this()] { self->drain(); });
    }

    void drain() {
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard lock(mutex);
                if (queue.empty()) {
                    running = false;
                    return;
                }
                work = std::move(queue.front());
                queue.pop_front();
            }
            work();
        }
    }

    // Calls `completion` on the creating thread, unless the object is gone.
    template <typename F> void complete(F completion) {
        std::lock_guard lock(mutex);
        if (receiver != nullptr)
            QMetaObject::invokeMethod(receiver, std::move(completion), Qt::QueuedConnection);
    }
};

SftpLocalFile::SftpLocalFile(const QString& path) : m_shared(std::make_shared<Shared>(path)) {
    m_shared->receiver = new QObject;
}

SftpLocalFile::~SftpLocalFile() {
    abandon();
    m_shared->run([shared = m_shared] { shared->file.close(); });
}

void SftpLocalFile::abandon() {
    QObject* receiver = nullptr;
    {
        std::lock_guard lock(m_shared->mutex);
        receiver = std::exchange(m_shared->receiver, nullptr);
    }
    delete receiver; // completions already posted to it are dropped with it
}

void SftpLocalFile::open(QIODevice::OpenMode mode, std::function<void(const QString&, qint64)> done) {
    m_shared->run([shared = m_shared, mode, done = std::move(done)]() mutable {
        const bool opened = shared->file.open(mode);
        const QString error = opened ? QString() : shared->file.errorString();
        const qint64 size = opened ? shared->file.size() : 0;
        shared->complete([done = std::move(done), error, size] { done(error, size); });
    });
}

void SftpLocalFile::openForWriting(WriteMode mode, std::function<void(const QString&, qint64)> done) {
    m_shared->run([shared = m_shared, mode, done = std::move(done)]() mutable {
        QString error;
        qint64 size = 0;
        const int fd = openForWritingAt(shared->file.fileName(), mode, error);
        if (fd >= 0) {
            if (shared->file.open(fd, QIODevice::WriteOnly | QIODevice::Append,
                                  QFileDevice::AutoCloseHandle)) {
                size = shared->file.size();
            } else {
                error = shared->file.errorString();
                ::close(fd);
            }
        }
        shared->complete([done = std::move(done), error, size] { done(error, size); });
    });
}

void SftpLocalFile::read(QByteArray buffer, qsizetype at, qint64 length, qint64 offset,
                         std::function<void(QByteArray, qint64, const QString&)> done) {
    m_shared->run([shared = m_shared, buffer = std::move(buffer), at, length, offset,
                   done = std::move(done)]() mutable {
        QFile& file = shared->file;
        const qint64 position = file.pos();
        qint64 got = -1;
        if (offset < 0 || file.seek(offset))
            got = file.read(buffer.data() + at, length);
        if (offset >= 0 && !file.seek(position))
            got = -1;
        const QString error = got < 0 ? file.errorString() : QString();
        shared->complete([done = std::move(done), buffer = std::move(buffer), got, error]() mutable {
            done(std::move(buffer), got, error);
        });
    });
}

void SftpLocalFile::seek(qint64 position, std::function<void(const QString&)> done) {
    m_shared->run([shared = m_shared, position, done = std::move(done)]() mutable {
        const QString error = shared->file.seek(position) ? QString() : shared->file.errorString();
        shared->complete([done = std::move(done), error] { done(error); });
    });
}

void SftpLocalFile::resize(qint64 size, std::function<void(const QString&)> done) {
    m_shared->run([shared = m_shared, size, done = std::move(done)]() mutable {
        const QString error = shared->file.resize(size) ? QString() : shared->file.errorString();
        shared->complete([done = std::move(done), error] { done(error); });
    });
}

void SftpLocalFile::write(QByteArray data, std::function<void(const QString&)> done) {
    m_shared->run([shared = m_shared, data = std::move(data), done = std::move(done)]() mutable {
        const bool written = shared->file.write(data) == data.size();
        const QString error = written ? QString() : shared->file.errorString();
        data = QByteArray(); // the block's memory goes here, not with the completion
        shared->complete([done = std::move(done), error] { done(error); });
    });
}

void SftpLocalFile::close(std::function<void(const QString&)> done) {
    m_shared->run([shared = m_shared, done = std::move(done)]() mutable {
        QString error;
        if (shared->file.isOpen() && shared->file.isWritable() && !shared->file.flush())
            error = shared->file.errorString();
        shared->file.close();
        shared->complete([done = std::move(done), error] { done(error); });
    });
}

} // namespace corvane
