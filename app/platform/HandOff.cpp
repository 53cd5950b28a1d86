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

} // namespace

HandOff::HandOff(QObject* parent) : QObject(parent) {}

HandOff::~HandOff() {
    if (fd_ >= 0) {
        delete incoming_;
        ::close(fd_);
        ::unlink(path_.constData());
    }
}

QString HandOff::socketPath() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation))
        .filePath(QStringLiteral("vesk.socket"));
}

bool HandOff::sendToRunning(const QString& address) {
    const int fd = connectTo(QFile::encodeName(socketPath()));
    if (fd < 0)
        return false;
    sendAll(fd, address.toUtf8() + '\n');
    ::close(fd);
    return true;
}

bool HandOff::listen() {
    if (fd_ >= 0)
        return true;
    const QString file = socketPath();
    const QByteArray path = QFile::encodeName(file);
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
    for (;;) {
        const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                logWarning("handoff",
                           "a hand-off could not be taken: " + systemError("accept").toStdString());
            return;
        }
        if (open_ >= maxConnections) {
            logWarning("handoff", "a hand-off was dropped: too many connections at once");
            ::close(fd);
            continue;
        }
        ++open_;
        // The connection lives as long as `link`, whether it finished or the hand-off went; the descriptor
        // is closed once its notifier no longer watches it.
        auto* link = new QObject(this);
        connect(link, &QObject::destroyed, this, [this] { --open_; });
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
                const auto want =
                    std::min<std::size_t>(sizeof chunk, std::size_t(maxLine + 2 - buffer->size()));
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
            const qsizetype newline = buffer->indexOf('\n');
            if (newline < 0 && buffer->size() <= maxLine && !closed)
                return; // wait for the rest of the line
            drop();
            const QByteArray line = newline < 0 ? *buffer : buffer->left(newline);
            if (line.size() > maxLine) {
                logWarning("handoff", "an oversized hand-off was dropped");
            } else if (line.isEmpty()) {
                Q_EMIT raiseRequested();
            } else if (line.startsWith(scheme)) {
                const QUrl address(QString::fromUtf8(line), QUrl::StrictMode);
                if (address.isValid())
                    Q_EMIT received(address);
                else
                    logWarning("handoff", "an unparsable hand-off was dropped");
            } else {
                logWarning("handoff", "a hand-off that is no vesk: address was dropped");
            }
        });
    }
}

} // namespace vesk
