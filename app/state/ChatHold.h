#pragma once

// A view's hold on the chat it shows: a released model waits for its last hold before it goes, so a view
// never outlives its chat. Views keep one in place of a reference; it reads as null only once the AppModel,
// the models' parent, has gone.

#include <QPointer>

namespace vesk {

class ChatModel;

class ChatHold {
public:
    explicit ChatHold(ChatModel& chat);
    ~ChatHold();
    ChatHold(const ChatHold&) = delete;
    ChatHold& operator=(const ChatHold&) = delete;

    ChatModel* get() const;
    ChatModel* operator->() const { return get(); }
    ChatModel& operator*() const { return *get(); }

private:
    QPointer<ChatModel> chat_;
};

} // namespace vesk
