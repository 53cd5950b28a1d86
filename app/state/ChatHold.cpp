#include "state/ChatHold.h"

#include "state/ChatModel.h"

namespace vesk {

ChatHold::ChatHold(ChatModel& chat) : chat_(&chat) {
    ++chat.holds_;
}

ChatHold::~ChatHold() {
    if (chat_) {
        --chat_->holds_;
        chat_->goIfDone();
    }
}

ChatModel* ChatHold::get() const {
    return chat_;
}

} // namespace vesk
