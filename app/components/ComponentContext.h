#pragma once

// Which chat and which tutor message a widget belongs to, and the owner its playback slot keys start with:
// the message id, a colon, and the block's position in the reply (text blocks count too).

#include "state/ChatModel.h"

#include <QPointer>
#include <QString>

namespace vesk {

struct ComponentContext {
    QPointer<ChatModel> chat;
    QString messageID;
    QString owner;

    // The context of the block at `position` of the tutor message `messageID`.
    static ComponentContext forBlock(ChatModel* chat, const QString& messageID, int position) {
        return {chat, messageID, messageID + QLatin1Char(':') + QString::number(position)};
    }
    // The playback slot key of one of the widget's texts: the owner, a colon and the slot name.
    QString slotKey(const QString& slot) const { return owner + QLatin1Char(':') + slot; }
};

} // namespace vesk
