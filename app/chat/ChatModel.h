#pragma once

// The chat of one subject. Here only its identity: the conversation itself comes with the chat.

#include <QObject>
#include <QString>

namespace vesk {

class ChatModel final : public QObject {
    Q_OBJECT
public:
    explicit ChatModel(QString chat, QObject* parent = nullptr) : QObject(parent), chat_(std::move(chat)) {}
    const QString& chat() const { return chat_; }

private:
    QString chat_;
};

} // namespace vesk
