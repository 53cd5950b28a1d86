#pragma once

// The chat panel's controller and its observable state. The shell relies on the state's `reader` (the
// sidebar collapses while a material is read) and on `kept`; the panel itself comes with the chat.

#include "chat/ChatModel.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include <map>
#include <optional>

namespace vesk {

class AppModel;

class ChatWindowState final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    ChatModel* chat() const { return chat_; }
    ChatModel* reader() const { return reader_; }
    bool attached() const { return attached_; }
    const std::optional<QString>& failure() const { return failure_; }
    bool listing() const { return listing_; }

    void setChat(ChatModel* chat);
    void setReader(ChatModel* reader);
    void setAttached(bool attached);
    void setFailure(std::optional<QString> failure);
    void setListing(bool listing);

Q_SIGNALS:
    void chatChanged();
    void readerChanged();
    void attachedChanged();
    void failureChanged();
    void listingChanged();

private:
    QPointer<ChatModel> chat_;
    QPointer<ChatModel> reader_;
    bool attached_ = true;
    std::optional<QString> failure_;
    bool listing_ = false;
};

class ChatWindow final : public QObject {
    Q_OBJECT
public:
    explicit ChatWindow(AppModel& app, QObject* parent = nullptr);

    ChatWindowState& state() { return state_; }
    bool floating() const { return floating_; }
    // Chats of materials open as tabs, by material id.
    std::map<QString, QPointer<ChatModel>>& kept() { return kept_; }

    // Sign-out: no chat, no reader, no failure, nothing kept; `attached` and `floating` stay.
    void close();

    // The panel's first frame of size w × h, in top-left coordinates: beside the main window (right,
    // else left), tops level, clamped into the bounds.
    static QRect initialPanelFrame(QSize size, std::optional<QRect> anchor, std::optional<QRect> bounds);
    // The main window's new frame when widened to `target` within `bounds`, its top edge kept; nothing
    // when it is wide enough.
    static std::optional<QRect> widened(const QRect& window, int target, const QRect& bounds);

private:
    AppModel& app_;
    ChatWindowState state_;
    std::optional<QString> opening_;
    bool floating_ = false;
    std::map<QString, QPointer<ChatModel>> kept_;
};

} // namespace vesk
