#pragma once

// The chat panel's controller and its observable state: the floating panel that shows the chat of any
// material opened from elsewhere, the attached or detached choice (the reader's chat beside the text or in
// the panel), and one chat per material open as a tab. All of it lives on the GUI thread.

#include "Clock.h"
#include "Retire.h"
#include "state/ChatModel.h"
#include "state/ChatPresenter.h"

#include "service/Material.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

class QWidget;

namespace vesk {

class AppModel;
class ChatPanel;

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

    // Attached, and the panel's chat is the reader's own.
    bool showsReaderChat() const;
    // The material's title for a material's chat, else "Chat".
    QString title() const;
    // The material id of the panel's chat, none for a card's chat or no chat.
    std::optional<QString> chatMaterial() const;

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

// The material id of a material's chat.
std::optional<QString> materialOf(const ChatModel* chat);

class ChatWindow final : public QObject, public ChatPresenter {
    Q_OBJECT
public:
    static constexpr int panelWidth = 640;
    static constexpr int panelHeight = 800;
    static constexpr QSize panelMinimum{380, 420};

    explicit ChatWindow(AppModel& app, QObject* parent = nullptr);
    ~ChatWindow() override;

    ChatWindowState& state() { return state_; }
    bool floating() const { return floating_; }
    // The panel while it exists.
    ChatPanel* panel() const { return panel_; }
    const std::optional<QString>& opening() const { return opening_; }
    // Chats of materials open as tabs, by material id.
    std::map<QString, QPointer<ChatModel>>& kept() { return kept_; }
    // Called whenever a different chat is put into the panel.
    void setSwitched(std::function<void()> switched) { switched_ = std::move(switched); }

    // Sign-out: hides the panel, forgets every chat and drops requests in flight; `attached` and
    // `floating` stay.
    void close();
    void showPanel(bool floating);
    // Sets the panel's level without bringing it forward.
    void setFloating(bool floating);
    // Hides the panel; it is released on the next event-loop turn unless shown again by then.
    void hidePanel();
    ChatPanel& makePanel();
    void showChat(ChatModel& chat) override;
    void switchTo(ChatModel& chat);
    void attach();
    // Shows the panel without activating it; with `takeKeyboard` (Detach pressed by a key or the
    // accessibility action) the panel is activated with the keyboard in it.
    void detach(bool takeKeyboard = false);
    // The chat of a material: one already shown, the reader's or kept, else made and its history loaded.
    // `done` gets it, or nothing after a failure (the message is in the state's failure). Calls for an id
    // whose fetch is in flight share it. A request overtaken by a later one still makes, keeps and returns
    // its chat; only the panel's switch is skipped.
    void openMaterial(const QString& id, bool refresh, std::function<void(ChatModel*)> done = {});
    void keep(ChatModel& chat, const QString& id);
    // From the panel's list: opens the material's tab and chat, then its opening turn.
    void pick(const QString& id);

    // The visible window whose object name starts with "main".
    static QWidget* mainWindow();
    // The panel's first frame of size w × h, in top-left coordinates: beside the main window (right,
    // else left), tops level, clamped into the bounds.
    static QRect initialPanelFrame(QSize size, std::optional<QRect> anchor, std::optional<QRect> bounds);
    // The same, from the main window and the screens.
    static QRect initialPanelFrame(QSize size);
    // The main window's new frame when widened to `target` within `bounds`, its top edge kept; nothing
    // when it is wide enough.
    static std::optional<QRect> widened(const QRect& window, int target, const QRect& bounds);
    static void widenMainWindow(int target);

private:
    struct Opening {
        std::stop_source stop;
        std::vector<std::function<void(ChatModel*)>> callers;
    };

    // A chat this controller shows or keeps for `id`.
    ChatModel* existing(const QString& id) const;
    bool current(const QString& id, const std::shared_ptr<Opening>& request) const;
    void refreshChat(ChatModel& chat, std::function<void(ChatModel*)> done);
    void fetched(const QString& id, Material material);
    void fetchFailed(const QString& id, std::exception_ptr error);
    void finishOpening(const QString& id, ChatModel* chat);
    void releasePanelIfHidden(ChatPanel* panel);
    void restoreFrame(ChatPanel& panel);
    void saveFrame();
    // Lets go of chats made here that nothing shows or keeps any more.
    void releaseUnused();

    AppModel& app_;
    ChatWindowState state_;
    // Owned; deleted only here.
    ChatPanel* panel_ = nullptr;
    std::optional<QString> opening_;
    bool floating_ = false;
    std::function<void()> switched_;
    std::map<QString, QPointer<ChatModel>> kept_;
    std::map<QString, std::shared_ptr<Opening>> inFlight_;
    std::vector<QPointer<ChatModel>> made_;
    std::unique_ptr<ClockTimer> frameSave_;
    // Last, so first to go: what retired panels show refers to the state above.
    RetiredWindows retired_;
};

} // namespace vesk
