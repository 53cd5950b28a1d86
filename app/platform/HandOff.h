#pragma once

// One instance per user: the first `vesk` listens on a local socket in the user's runtime folder that only
// the user can open; a later one hands over its "vesk:" address (or asks to raise the window) and exits.
// Only one line of at most 8 KiB that starts with "vesk:" is taken (an empty line asks to raise); anything
// else is refused, and a connection closed without a byte asks nothing. The listener answers each line
// with one byte, `taken` or `refused`; a connection closed without an answer was dropped, and its sender
// tries again. A connection that has not sent its line within `idleTimeout` is dropped, and
// at most `maxConnections` are open at once: a new one pushes out the oldest.

#include <QObject>
#include <QString>
#include <QUrl>

#include <deque>

class QSocketNotifier;

namespace vesk {

class HandOff final : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype maxLine = 8 * 1024;
    static constexpr int idleTimeoutMs = 3000;
    static constexpr int maxConnections = 16;
    // The wait before accepting again when the process is out of descriptors.
    static constexpr int retryMs = 250;
    static constexpr char taken = '+';
    static constexpr char refused = '-';

    // What came of a hand-off.
    enum class Delivery {
        noInstance, // nobody listens: this process is the instance
        taken,
        refused,    // the line is no hand-off the instance takes
        unanswered, // the instance dropped it on every try, or did not answer in time
    };

    explicit HandOff(QObject* parent = nullptr);
    ~HandOff() override;

    // $XDG_RUNTIME_DIR/vesk.socket (Qt's per-user runtime folder when unset); without a runtime folder, in
    // "vesk-runtime" of the user's cache folder, made for the user alone. Empty when there is neither.
    static QString socketPath();
    // Hands `address` (empty: a request to raise) to a running instance, trying again while it drops it.
    static Delivery sendToRunning(const QString& address);

    // Starts listening; false (with the reason in errorString) when another instance already does.
    bool listen();
    QString errorString() const { return error_; }

Q_SIGNALS:
    void received(const QUrl& address);
    void raiseRequested();

private:
    void accept();
    void take(int fd);

    int fd_ = -1;
    QSocketNotifier* incoming_ = nullptr;
    QByteArray path_; // the socket file while listening
    QString error_;
    // The open connections, oldest first.
    std::deque<QObject*> open_;
    bool starved_ = false; // out of descriptors, said once
};

} // namespace vesk
