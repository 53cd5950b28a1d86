#include "chat/ChatWindow.h"

#include "AppModel.h"
#include "UserDefaults.h"

#include <algorithm>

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

QRect ChatWindow::initialPanelFrame(QSize size, std::optional<QRect> anchor, std::optional<QRect> bounds) {
    const int w = size.width(), h = size.height();
    const QRect a = anchor.value_or(QRect(0, 0, w, h));
    const QRect b = bounds.value_or(a);
    // Edges as x + width and y + height, not QRect's inclusive right() and bottom().
    const int boundsRight = b.x() + b.width(), boundsBottom = b.y() + b.height();
    int x = a.x() + a.width() + 8;
    if (boundsRight < x + w)
        x = a.x() - w - 8;
    x = std::min(std::max(x, b.x()), boundsRight - w);
    int y = a.y();
    y = std::max(std::min(y, boundsBottom - h), b.y());
    return {x, y, w, h};
}

std::optional<QRect> ChatWindow::widened(const QRect& window, int target, const QRect& bounds) {
    if (window.width() >= target)
        return std::nullopt;
    const int width = std::min(target, bounds.width());
    int x = std::min(window.x(), bounds.x() + bounds.width() - width);
    x = std::max(x, bounds.x());
    return QRect(x, window.y(), width, window.height());
}

} // namespace vesk
