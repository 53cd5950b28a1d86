#include "platform/HandOff.h"

#include "platform/Log.h"

#include <QDir>
#include <QLocalSocket>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

namespace vesk {

namespace {

constexpr int waitMs = 1000;
const QByteArray scheme = QByteArrayLiteral("vesk:");

} // namespace

HandOff::HandOff(QObject* parent) : QObject(parent) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &HandOff::accept);
}

QString HandOff::socketPath() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation))
        .filePath(QStringLiteral("vesk.socket"));
}

bool HandOff::sendToRunning(const QString& address) {
    QLocalSocket socket;
    socket.connectToServer(socketPath());
    if (!socket.waitForConnected(waitMs))
        return false;
    socket.write(address.toUtf8() + '\n');
    socket.waitForBytesWritten(waitMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(waitMs);
    return true;
}

bool HandOff::listen() {
    const QString path = socketPath();
    if (server_.listen(path))
        return true;
    if (server_.serverError() != QAbstractSocket::AddressInUseError)
        return false;
    // A socket file nobody answers on is left from a crash.
    QLocalSocket probe;
    probe.connectToServer(path);
    if (probe.waitForConnected(waitMs))
        return false;
    QLocalServer::removeServer(path);
    return server_.listen(path);
}

void HandOff::accept() {
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        if (open_ >= maxConnections) {
            logWarning("handoff", "a hand-off was dropped: too many connections at once");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++open_;
        connect(socket, &QObject::destroyed, this, [this] { --open_; });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        auto buffer = std::make_shared<QByteArray>();
        auto handled = std::make_shared<bool>(false);
        QTimer::singleShot(idleTimeoutMs, socket, [socket, handled] {
            if (*handled)
                return;
            *handled = true;
            logWarning("handoff", "a silent hand-off was dropped");
            socket->abort();
            socket->deleteLater();
        });
        auto finish = [this, socket, buffer, handled](bool closed) {
            if (*handled)
                return;
            const qsizetype newline = buffer->indexOf('\n');
            if (newline < 0 && buffer->size() <= maxLine && !closed)
                return; // wait for the rest of the line
            *handled = true;
            const QByteArray line = newline < 0 ? *buffer : buffer->left(newline);
            socket->abort();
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
        };
        connect(socket, &QLocalSocket::readyRead, this, [socket, buffer, handled, finish] {
            if (*handled)
                return;
            buffer->append(socket->read(maxLine + 2 - buffer->size()));
            finish(false);
        });
        connect(socket, &QLocalSocket::disconnected, this, [socket, buffer, handled, finish] {
            if (*handled)
                return;
            buffer->append(socket->read(maxLine + 2 - buffer->size()));
            finish(true);
        });
    }
}

} // namespace vesk
