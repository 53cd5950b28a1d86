#pragma once

// One material open in a tab of the main window: opens the material's chat through the chat window,
// shows a spinner while it opens, the failure text when it cannot, else the reader with the chat attached
// beside it or alone; starts the opening turn, keeps the chat window's record of the reader's chat while
// on screen, and labels the tab from the chat's subject.

#include "state/ChatModel.h"

#include "service/Material.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QProgressBar;

namespace vesk {

class AppModel;
class AttachedLayout;
class AttachButtons;
class ChatModel;
class ChatView;
class ChatWindow;
class ReaderView;

class MaterialView final : public QWidget {
    Q_OBJECT
public:
    enum class State { opening, open, failed };
    static inline const QString openFailure = QStringLiteral("This text could not open.");

    MaterialView(AppModel& app, ChatWindow& chats, QString id, QWidget* parent = nullptr);
    ~MaterialView() override;

    const QString& id() const { return id_; }
    // Opens another material: an open still running for the previous id is dropped.
    void setId(QString id);

    State state() const;
    // The navigation title: the material's title while it is open, else nothing. It is also the view's
    // window title and accessible name.
    QString title() const;
    ChatModel* chat() const { return chat_; }
    const std::optional<QString>& failure() const { return failure_; }
    ReaderView* reader() const { return reader_; }
    ChatView* chatView() const { return chatView_; }
    AttachButtons* attachButtons() const { return attachButtons_; }
    QLabel* failureLabel() const { return failureLabel_; }
    QProgressBar* spinner() const { return spinner_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    struct TabLabel {
        std::optional<std::string> title;
        std::optional<std::string> image;
        bool operator==(const TabLabel&) const = default;
    };

    void open();
    void opened(ChatModel* chat);
    void appear();
    void disappear();
    void showContent();
    void showChatColumn();
    void followSubject();
    const Material* material() const;

    AppModel& app_;
    QPointer<ChatWindow> chats_;
    QString id_;
    QPointer<ChatModel> chat_;
    QPointer<ChatModel> shownChat_;
    QMetaObject::Connection subjectLink_;
    std::optional<QString> failure_;
    // Each open counts up; an answer for an older count is dropped.
    unsigned openings_ = 0;
    bool started_ = false;
    bool onScreen_ = false;
    std::optional<TabLabel> label_;
    QWidget* content_ = nullptr;
    AttachedLayout* split_ = nullptr;
    ReaderView* reader_ = nullptr;
    QWidget* rule_ = nullptr;
    QWidget* chatColumn_ = nullptr;
    ChatView* chatView_ = nullptr;
    AttachButtons* attachButtons_ = nullptr;
    QLabel* failureLabel_ = nullptr;
    QProgressBar* spinner_ = nullptr;
};

} // namespace vesk
