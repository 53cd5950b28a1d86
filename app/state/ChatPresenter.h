#pragma once

namespace vesk {

class ChatModel;

// Brings a chat forward where the learner reads it (the chat window). The selection actions call it before
// they put anything into the chat; the application's composition root hands the window in.
class ChatPresenter {
public:
    virtual ~ChatPresenter() = default;
    virtual void showChat(ChatModel& chat) = 0;
};

} // namespace vesk
