#include "chat/ChatWindow.h"

#include "AppModel.h"
#include "UserDefaults.h"

namespace vesk {

void ChatWindowState::setChat(ChatModel* chat) {
    if (chat_ == chat)
        return;
    chat_ = chat;
    Q_EMIT chatChanged();
}

void ChatWindowState::setReader(ChatModel* reader) {
    if (reader_ == reader)
        return;
    reader_ = reader;
    Q_EMIT readerChanged();
}

void ChatWindowState::setAttached(bool attached) {
    if (attached_ == attached)
        return;
    attached_ = attached;
    Q_EMIT attachedChanged();
}

void ChatWindowState::setFailure(std::optional<QString> failure) {
    if (failure_ == failure)
        return;
    failure_ = std::move(failure);
    Q_EMIT failureChanged();
}

void ChatWindowState::setListing(bool listing) {
    if (listing_ == listing)
        return;
    listing_ = listing;
    Q_EMIT listingChanged();
}

ChatWindow::ChatWindow(AppModel& app, QObject* parent) : QObject(parent), app_(app) {
    state_.setAttached(app_.defaults().boolean("chatAttached").value_or(true));
}

void ChatWindow::close() {
    state_.setChat(nullptr);
    state_.setReader(nullptr);
    state_.setFailure(std::nullopt);
    state_.setListing(false);
    opening_.reset();
    kept_.clear();
}

} // namespace vesk
