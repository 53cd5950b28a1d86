#pragma once

// One instance per user: the first `vesk` listens on a local socket in the user's runtime folder that only
// the user can open; a later one hands over its "vesk:" address (or asks to raise the window) and exits.
// Only one line of at most 8 KiB that starts with "vesk:" is taken; anything else is dropped. A connection
// that has not sent its line within `idleTimeout` is dropped, and at most `maxConnections` are open at once.

#include <QObject>
#include <QString>
#include <QUrl>

class QSocketNotifier;

namespace vesk {

class HandOff final : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype maxLine = 8 * 1024;
    static constexpr int idleTimeoutMs = 3000;
    static constexpr int maxConnections = 16;

    explicit HandOff(QObject* parent = nullptr);
    ~HandOff() override;

    // $XDG_RUNTIME_DIR/vesk.socket (Qt's per-user runtime folder when unset).
    static QString socketPath();
    // Hands `address` (empty: a request to raise) to a running instance; false when none answers.
    static bool sendToRunning(const QString& address);

    // Starts listening; false (with the reason in errorString) when another instance already does.
    bool listen();
    QString errorString() const { return error_; }

Q_SIGNALS:
    void received(const QUrl& address);
    void raiseRequested();

private:
    void accept();

    int fd_ = -1;
    QSocketNotifier* incoming_ = nullptr;
    QByteArray path_; // the socket file while listening
    QString error_;
    int open_ = 0;
};

} // namespace vesk
