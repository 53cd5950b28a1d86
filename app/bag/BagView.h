#pragma once

// The Bag pane: the list of cards (all languages or one), and the shown card's own chat with the card's
// detail as its header. The bag loads again whenever its query (language, reload counter) changes and the
// shown card's chat loads whenever the shown card changes; a newer load stops the older one. The pane keeps
// the chat model of the shown card and of every card whose tutor turn runs, and opens the card that
// `AppModel.cardToOpen` asks for.

#include "Async.h"

#include "service/Card.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QMessageBox;
class QStackedWidget;
class QToolButton;

namespace vesk {

class AppModel;
class BagList;
class BagListModel;
class CardHeader;
class ChatModel;
class ChatView;

class BagView final : public QWidget {
    Q_OBJECT
public:
    explicit BagView(AppModel& app, QWidget* parent = nullptr);
    ~BagView() override;

    QString title() const { return QStringLiteral("Bag"); }

    const std::optional<Bag>& bag() const { return bag_; }
    const std::optional<std::string>& selected() const { return selected_; }
    const std::optional<QString>& failure() const { return failure_; }
    const std::optional<std::string>& lang() const { return lang_; }
    const std::vector<std::string>& langs() const { return langs_; }
    const std::optional<std::string>& confirming() const { return confirming_; }
    int reloads() const { return reloads_; }
    const std::map<std::string, QPointer<ChatModel>>& chats() const { return chats_; }
    const std::optional<QString>& chatFailure() const { return chatFailure_; }
    // The picked card, else the bag's first card.
    std::optional<std::string> shownID() const;

    // Shown only for two languages or more.
    QComboBox* picker() const { return picker_; }
    QToolButton* deleteButton() const { return delete_; }
    BagList* list() const { return list_; }
    BagListModel& model() const { return *model_; }
    QLabel* failureLine() const { return failureLine_; }
    // The detail area's line: a failed card load, or "No cards here yet.".
    QLabel* detailLine() const { return detailLine_; }
    // Whatever the detail area shows now.
    QWidget* detailPage() const;
    ChatView* chatView() const;
    CardHeader* cardHeader() const;
    QMessageBox* confirmation() const;

    void setLang(std::optional<std::string> lang);
    void select(const std::string& id);
    // "Delete card…" on a row: that card becomes the shown one, then its deletion waits for confirmation.
    void askDelete(const std::string& id);
    // "Delete card" of the toolbar, for the shown card.
    void confirmShown();
    void cancelDelete();
    void deleteCard(const std::string& id, std::function<void()> done = {});
    // After a stored review: the card's chat reloads its subject, the bag reloads, and the card that
    // followed the graded one becomes the shown one.
    void afterGrade(const std::string& id, std::function<void()> done = {});
    // Loads the bag of the current filter again; `done` runs once a load of the current query finished.
    void loadBag(std::function<void()> done = {});
    void openCard(const QString& id);
    // What a finished load of the bag for `lang` does with its reply.
    void applyBag(Bag bag, const std::optional<std::string>& lang);

Q_SIGNALS:
    // After each finished bag load and card load, successful or not.
    void bagLoaded();
    void detailLoaded();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent*) override;

private:
    void startBagLoad();
    void bagFinished();
    void startDetailLoad();
    void pruneChats(const std::string& keep);
    void dropChatView();
    // Recomputes the shown card; a change starts its detail load.
    void shownMaybeChanged();
    void refresh();
    void refreshPicker();
    void showDetail();
    void presentConfirmation();

    AppModel& app_;
    std::optional<Bag> bag_;
    std::optional<std::string> selected_;
    std::optional<QString> failure_;
    std::optional<std::string> lang_;
    std::vector<std::string> langs_;
    std::optional<std::string> confirming_;
    std::optional<std::string> deleting_;
    int reloads_ = 0;
    std::map<std::string, QPointer<ChatModel>> chats_;
    std::optional<QString> chatFailure_;
    std::optional<std::string> shown_;
    bool onScreen_ = false;

    RequestSlot bagSlot_;
    std::vector<std::function<void()>> bagWaiters_;
    RequestSlot detailSlot_;
    unsigned detailRun_ = 0;

    BagListModel* model_;
    QComboBox* picker_;
    QToolButton* delete_;
    BagList* list_;
    QWidget* listBox_ = nullptr;
    QLabel* failureLine_;
    QStackedWidget* detail_;
    QWidget* progress_;
    QLabel* detailLine_;
    QWidget* chatPage_;
    QPointer<ChatView> chatView_;
    QPointer<CardHeader> header_;
    QPointer<QMessageBox> confirmation_;
};

} // namespace vesk
