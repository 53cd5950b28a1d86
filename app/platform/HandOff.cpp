#include "platform/HandOff.h"

#include "platform/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vesk {

namespace {

constexpr int waitMs = 1000;
// How long a sender waits for the answer, and how often it tries.
constexpr int answerMs = 3000;
constexpr int attempts = 5;
const QByteArray scheme = QByteArrayLiteral("vesk:");

QString systemError(const char* what) {
    return QString::fromUtf8(what) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
}

std::optional<sockaddr_un> socketAddress(const QByteArray& path) {
    sockaddr_un address{};
    if (path.isEmpty() || std::size_t(path.size()) >= sizeof address.sun_path)
        return std::nullopt;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    return address;
}

// A connected socket to `path`, or -1.
int connectTo(const QByteArray& path) {
    const auto address = socketAddress(path);
    if (!address)
        return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int result;
    do
        result = ::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
    while (result < 0 && errno == EINTR);
    if (result < 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const QByteArray& data) {
    qsizetype sent = 0;
    while (sent < data.size()) {
        pollfd ready{fd, POLLOUT, 0};
        if (::poll(&ready, 1, waitMs) <= 0)
            return false;
        const ssize_t n = ::send(fd, data.constData() + sent, std::size_t(data.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno != EINTR && errno != EAGAIN)
            return false;
        if (n > 0)
            sent += n;
    }
    return true;
}

// The listener's one-byte answer; none when it closed the connection without one or did not answer in time.
std::optional<char> answerTo(int fd) {
    char answer;
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, answerMs);
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled <= 0)
            return std::nullopt;
        const ssize_t n = ::read(fd, &answer, 1);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        return n == 1 ? std::optional(answer) : std::nullopt;
    }
}

// Makes `folder` (or keeps it) as a directory of this user's alone; the problem otherwise.
QString privateFolder(const QString& folder) {
    const QByteArray name = QFile::encodeName(folder);
    if (::mkdir(name.constData(), S_IRWXU) < 0 && errno != EEXIST)
        return systemError("The socket folder could not be made");
    struct stat info {};
    if (::lstat(name.constData(), &info) < 0)
        return systemError("The socket folder could not be read");
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return QStringLiteral("The socket folder is not a folder of this user's: ") + folder;
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0 && ::chmod(name.constData(), S_IRWXU) < 0)
        return systemError("The socket folder could not be closed to others");
    return {};
}

} // namespace

HandOff::HandOff(QObject* parent) : QObject(parent) {}

HandOff::~HandOff() {
    for (QObject* link : std::deque<QObject*>(open_))
        delete link;
    if (fd_ >= 0) {
        delete incoming_;
        ::close(fd_);
        ::unlink(path_.constData());
    }
}

QString HandOff::socketPath() {
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!runtime.isEmpty())
        return QDir(runtime).filePath(QStringLiteral("vesk.socket"));
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty() || !QDir::isAbsolutePath(cache))
        return {};
    const QString folder = QDir(cache).filePath(QStringLiteral("vesk-runtime"));
    // The cache folder itself may not exist yet on a fresh account.
    QDir().mkpath(cache);
    if (const QString problem = privateFolder(folder); !problem.isEmpty()) {
        logWarning("handoff", problem.toStdString());
        return {};
    }
    return QDir(folder).filePath(QStringLiteral("vesk.socket"));
}

HandOff::Delivery HandOff::sendToRunning(const QString& address) {
    const QByteArray path = QFile::encodeName(socketPath());
    const QByteArray line = address.toUtf8() + '\n';
    for (int attempt = 0; attempt < attempts; ++attempt) {
        if (attempt > 0)
            ::usleep(useconds_t(100'000 * attempt));
        const int fd = connectTo(path);
        if (fd < 0)
            return attempt == 0 ? Delivery::noInstance : Delivery::unanswered;
        const auto answer = sendAll(fd, line) ? answerTo(fd) : std::nullopt;
        ::close(fd);
        if (answer == taken)
            return Delivery::taken;
        if (answer == refused)
            return Delivery::refused;
        // Closed without an answer: dropped (too many connections at once), so try again.
    }
    return Delivery::unanswered;
}

bool HandOff::listen() {
    if (fd_ >= 0)
        return true;
    const QString file = socketPath();
    const QByteArray path = QFile::encodeName(file);
    if (file.isEmpty()) {
        error_ = QStringLiteral("There is no runtime folder and no cache folder for the socket.");
        return false;
    }
    if (!socketAddress(path)) {
        error_ = QStringLiteral("The socket path is too long: ") + file;
        return false;
    }
    if (const int other = connectTo(path); other >= 0) {
        ::close(other);
        error_ = QStringLiteral("Another instance listens on ") + file;
        return false;
    }
    // A socket file nobody answers on is left from a crash.
    if (::unlink(path.constData()) < 0 && errno != ENOENT) {
        error_ = systemError("The old socket file could not be removed");
        return false;
    }
    // Bound in a private folder beside it and given to the user alone, then linked into place: the name
    // never stands with wider access, and a name another instance took meanwhile is not replaced.
    QByteArray folder = QFile::encodeName(QFileInfo(file).absolutePath()) + "/.vesk-socket-XXXXXX";
    if (!::mkdtemp(folder.data())) {
        error_ = systemError("The socket could not be made");
        return false;
    }
    const QByteArray bound = folder + "/s";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const auto address = socketAddress(bound);
    bool ok = fd >= 0 && address &&
              ::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0 &&
              ::chmod(bound.constData(), S_IRUSR | S_IWUSR) == 0 && ::listen(fd, SOMAXCONN) == 0 &&
              ::link(bound.constData(), path.constData()) == 0;
    if (!ok)
        error_ = errno == EEXIST ? QStringLiteral("Another instance listens on ") + file
                                 : systemError("The socket could not be made");
    ::unlink(bound.constData());
    ::rmdir(folder.constData());
    if (!ok) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    fd_ = fd;
    path_ = path;
    incoming_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(incoming_, &QSocketNotifier::activated, this, &HandOff::accept);
    return true;
}

void HandOff::accept() {
    int pushedOut = 0;
    for (;;) {
        const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                // The connection stays queued: wait a little rather than spin on it.
                if (!starved_)
                    logWarning("handoff", "hand-offs wait: " + systemError("accept").toStdString());
                starved_ = true;
                incoming_->setEnabled(false);
                QTimer::singleShot(retryMs, this, [this] { incoming_->setEnabled(true); });
            } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
                logWarning("handoff",
                           "a hand-off could not be taken: " + systemError("accept").toStdString());
            }
            break;
        }
        starved_ = false;
        if (int(open_.size()) >= maxConnections) {
            delete open_.front(); // the oldest, still silent: its sender, if any, tries again
            ++pushedOut;
        }
        take(fd);
    }
    if (pushedOut > 0)
        logWarning("handoff", std::to_string(pushedOut) + " silent hand-offs were dropped for newer ones");
}

void HandOff::take(int fd) {
    // The connection lives as long as `link`; the descriptor is closed once its notifier no longer
    // watches it.
    auto* link = new QObject(this);
    open_.push_back(link);
    connect(link, &QObject::destroyed, this, [this, link] { std::erase(open_, link); });
    auto* readable = new QSocketNotifier(fd, QSocketNotifier::Read, link);
    connect(readable, &QObject::destroyed, [fd] { ::close(fd); });
    auto buffer = std::make_shared<QByteArray>();
    auto handled = std::make_shared<bool>(false);
    const auto drop = [link, readable, handled] {
        *handled = true;
        readable->setEnabled(false);
        link->deleteLater();
    };
    QTimer::singleShot(idleTimeoutMs, link, [handled, drop] {
        if (*handled)
            return;
        logWarning("handoff", "a silent hand-off was dropped");
        drop();
    });
    connect(readable, &QSocketNotifier::activated, link, [this, fd, buffer, handled, drop] {
        if (*handled)
            return;
        bool closed = false;
        char chunk[4096];
        while (buffer->size() < maxLine + 2) {
            const auto want = std::min<std::size_t>(sizeof chunk, std::size_t(maxLine + 2 - buffer->size()));
            const ssize_t n = ::read(fd, chunk, want);
            if (n > 0) {
                buffer->append(chunk, n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            closed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
            break;
        }
        if (closed && buffer->isEmpty()) {
            drop(); // closed without a byte: nothing was asked, not even a raise
            return;
        }
        const qsizetype newline = buffer->indexOf('\n');
        if (newline < 0 && buffer->size() <= maxLine && !closed)
            return; // wait for the rest of the line
        const QByteArray line = newline < 0 ? *buffer : buffer->left(newline);
        std::optional<QUrl> address;
        const char* problem = nullptr;
        if (line.size() > maxLine) {
            problem = "an oversized hand-off was refused";
        } else if (!line.isEmpty() && !line.startsWith(scheme)) {
            problem = "a hand-off that is no vesk: address was refused";
        } else if (!line.isEmpty()) {
            address = QUrl(QString::fromUtf8(line), QUrl::StrictMode);
            if (!address->isValid())
                problem = "an unparsable hand-off was refused";
        }
        // The sender learns the outcome before the line is acted on.
        const char answer = problem ? refused : taken;
        (void)::send(fd, &answer, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        drop();
        if (problem)
            logWarning("handoff", problem);
        else if (address)
            Q_EMIT received(*address);
        else
            Q_EMIT raiseRequested();
    });
}

} // namespace vesk
