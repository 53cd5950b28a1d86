#include "bag/BagView.h"

#include "Retire.h"
#include "Symbols.h"
#include "Theme.h"
#include "bag/BagList.h"
#include "bag/CardHeader.h"
#include "chat/ChatView.h"
#include "state/AppModel.h"
#include "state/ChatModel.h"
#include "state/LanguageChoices.h"
#include "text/Accessibility.h"
#include "text/DataLabel.h"

#include "harness/ChatSubject.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace vesk {

namespace {

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

void setInk(QLabel* label, const QColor& color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

bool holds(const Bag& bag, const std::string& id) {
    return std::any_of(bag.cards.begin(), bag.cards.end(),
                       [&](const CardSummary& card) { return card.id == id; });
}

} // namespace

BagView::BagView(AppModel& app, QWidget* parent)
    : QWidget(parent), app_(app), model_(new BagListModel(this)), picker_(new QComboBox(this)),
      delete_(new QToolButton(this)), list_(new BagList(app, *model_, this)), failureLine_(new QLabel(this)),
      detail_(new QStackedWidget(this)), progress_(new QWidget(detail_)), detailLine_(new QLabel(detail_)),
      chatPage_(new QWidget(detail_)) {
    setAccessibleName(title());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* bar = new QHBoxLayout();
    bar->setContentsMargins(16, 8, 16, 8);
    bar->addStretch(1);
    picker_->setAccessibleName(QStringLiteral("Language"));
    picker_->setToolTip(QStringLiteral("Cards of one language"));
    picker_->hide();
    connect(picker_, &QComboBox::activated, this, [this](int index) {
        const QVariant code = picker_->itemData(index);
        setLang(code.isNull() ? std::nullopt : std::optional(code.toString().toStdString()));
    });
    bar->addWidget(picker_);
    delete_->setText(QStringLiteral("Delete card"));
    delete_->setIcon(Symbols::icon(QStringLiteral("trash"), Theme::inkSecondary(), 14));
    delete_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    delete_->setAutoRaise(true);
    delete_->setToolTip(QStringLiteral("Delete this card with its examples, reviews and chat"));
    delete_->hide();
    connect(delete_, &QToolButton::clicked, this, &BagView::confirmShown);
    bar->addWidget(delete_);
    column->addLayout(bar);

    auto* row = new QHBoxLayout();
    row->setSpacing(0);
    auto* listColumn = new QVBoxLayout();
    listColumn->setContentsMargins(12, 12, 0, 12);
    listColumn->setSpacing(0);
    failureLine_->setObjectName(QStringLiteral("failure"));
    makePlain(*failureLine_);
    failureLine_->setWordWrap(true);
    failureLine_->setFont(Theme::font(12));
    failureLine_->setContentsMargins(12, 12, 12, 12);
    setInk(failureLine_, Theme::inkMuted());
    failureLine_->hide();
    listColumn->addWidget(failureLine_);
    connect(list_, &BagList::cardClicked, this, [this](const QString& id) { select(id.toStdString()); });
    connect(list_, &BagList::deleteAsked, this, [this](const QString& id) { askDelete(id.toStdString()); });
    listColumn->addWidget(list_, 1);
    auto* listBox = new QWidget(this);
    listBox->setLayout(listColumn);
    listBox->setFixedWidth(300);
    row->addWidget(listBox);
    listBox_ = listBox;
    row->addSpacing(1); // the rule, painted

    auto* busy = new QProgressBar(progress_);
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedWidth(120);
    busy->setAccessibleName(QStringLiteral("Loading"));
    auto* progressBox = new QVBoxLayout(progress_);
    progressBox->addWidget(busy, 0, Qt::AlignCenter);
    makePlain(*detailLine_);
    detailLine_->setWordWrap(true);
    detailLine_->setAlignment(Qt::AlignCenter);
    setInk(detailLine_, Theme::inkMuted());
    auto* chatBox = new QVBoxLayout(chatPage_);
    chatBox->setContentsMargins(0, 0, 0, 0);
    detail_->addWidget(progress_);
    detail_->addWidget(detailLine_);
    detail_->addWidget(chatPage_);
    row->addWidget(detail_, 1);
    column->addLayout(row, 1);

    connect(&app_, &AppModel::cardToOpenChanged, this, [this] {
        if (app_.cardToOpen())
            openCard(*app_.cardToOpen());
    });
    refresh();
}

BagView::~BagView() {
    if (confirmation_) {
        disconnect(confirmation_, nullptr, this, nullptr);
        confirmation_->close();
    }
    delete chatView_.data();
    for (auto& [id, chat] : chats_)
        if (chat)
            chat->release();
}

std::optional<std::string> BagView::shownID() const {
    if (selected_)
        return selected_;
    if (bag_ && !bag_->cards.empty())
        return bag_->cards.front().id;
    return std::nullopt;
}

QWidget* BagView::detailPage() const {
    return detail_->currentWidget();
}

ChatView* BagView::chatView() const {
    return chatView_;
}

CardHeader* BagView::cardHeader() const {
    return header_;
}

QMessageBox* BagView::confirmation() const {
    return confirmation_;
}

void BagView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;
    onScreen_ = true;
    if (app_.cardToOpen()) {
        openCard(*app_.cardToOpen());
    } else {
        startBagLoad();
    }
    shown_.reset();
    shownMaybeChanged();
}

void BagView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (event->spontaneous())
        return;
    onScreen_ = false;
    bagSlot_.cancel();
    detailSlot_.cancel();
}

void BagView::setLang(std::optional<std::string> lang) {
    if (lang == lang_)
        return;
    lang_ = std::move(lang);
    refreshPicker();
    startBagLoad();
}

void BagView::select(const std::string& id) {
    selected_ = id;
    shownMaybeChanged();
}

void BagView::askDelete(const std::string& id) {
    select(id);
    confirming_ = id;
    refresh();
}

void BagView::confirmShown() {
    if (!shown_)
        return;
    confirming_ = shown_;
    refresh();
}

void BagView::cancelDelete() {
    confirming_.reset();
    refresh();
}

void BagView::openCard(const QString& id) {
    lang_.reset();
    selected_ = id.toStdString();
    ++reloads_;
    refreshPicker();
    startBagLoad();
    app_.clearCardToOpen();
    shownMaybeChanged();
}

void BagView::loadBag(std::function<void()> done) {
    if (done)
        bagWaiters_.push_back(std::move(done));
    startBagLoad();
}

void BagView::startBagLoad() {
    if (!onScreen_)
        return;
    const std::optional<std::string> lang = lang_;
    bagSlot_.run(
        this,
        [api = app_.api(), lang](std::stop_token stop) {
            return api->fetchCards(false, false, std::nullopt, std::nullopt, lang, stop);
        },
        [this, lang](Bag bag) {
            applyBag(std::move(bag), lang);
            bagFinished();
        },
        [this](std::exception_ptr error) {
            failure_ = q(learnerMessage(error));
            refresh();
            bagFinished();
        });
}

void BagView::applyBag(Bag bag, const std::optional<std::string>& lang) {
    if (!lang)
        for (const CardSummary& card : bag.cards)
            if (std::find(langs_.begin(), langs_.end(), card.lang) == langs_.end())
                langs_.push_back(card.lang);
    if (selected_ && !holds(bag, *selected_))
        selected_.reset();
    failure_.reset();
    model_->setCards(bag.cards);
    bag_ = std::move(bag);
    refreshPicker();
    shownMaybeChanged();
}

void BagView::bagFinished() {
    Q_EMIT bagLoaded();
    for (auto& waiter : std::exchange(bagWaiters_, {}))
        waiter();
}

void BagView::shownMaybeChanged() {
    const std::optional<std::string> now = shownID();
    model_->setShown(now);
    if (now != shown_) {
        shown_ = now;
        startDetailLoad();
    }
    refresh();
}

void BagView::startDetailLoad() {
    ++detailRun_;
    detailSlot_.cancel();
    if (!onScreen_ || !shown_)
        return;
    const std::string id = *shown_;
    pruneChats(id);
    if (auto found = chats_.find(id); found != chats_.end() && found->second) {
        app_.startFirstTurnIfNeeded(*found->second);
        return;
    }
    const unsigned run = detailRun_;
    detailSlot_.run(
        this, [api = app_.api(), id](std::stop_token stop) { return api->fetchCard(id, stop); },
        [this, id, run](CardDetail detail) {
            auto* chat = new ChatModel(ChatSubject(std::move(detail)), app_);
            const QPointer<BagView> view(this);
            chat->load([view, chat, id, run] {
                if (!view || view->detailRun_ != run) {
                    chat->release();
                    return;
                }
                view->chats_[id] = chat;
                view->chatFailure_.reset();
                view->app_.startFirstTurnIfNeeded(*chat);
                view->refresh();
                Q_EMIT view->detailLoaded();
            });
        },
        [this](std::exception_ptr error) {
            chatFailure_ = q(learnerMessage(error));
            refresh();
            Q_EMIT detailLoaded();
        });
}

// Keeps the chat of `keep` and every chat whose turn runs.
void BagView::pruneChats(const std::string& keep) {
    for (auto it = chats_.begin(); it != chats_.end();) {
        ChatModel* chat = it->second;
        if (it->first == keep || (chat && chat->running())) {
            ++it;
            continue;
        }
        if (chat) {
            if (chatView_ && &chatView_->chat() == chat)
                dropChatView();
            chat->release();
        }
        it = chats_.erase(it);
    }
}

// The shown chat may be what started the change (a card link in it): it goes once its code has returned.
void BagView::dropChatView() {
    retire(std::exchange(chatView_, nullptr));
    header_ = nullptr;
}

void BagView::deleteCard(const std::string& id, std::function<void()> done) {
    const QPointer<BagView> view(this);
    AppModel* app = &app_;
    async::start(
        &app_, {}, {}, [api = app_.api(), id](std::stop_token stop) { api->deleteCard(id, stop); },
        [view, app, id, done] {
            if (view) {
                view->confirming_.reset();
                if (view->selected_ == id)
                    view->selected_.reset();
                if (auto found = view->chats_.find(id); found != view->chats_.end()) {
                    if (view->chatView_ && found->second && &view->chatView_->chat() == found->second)
                        view->dropChatView();
                    if (found->second)
                        found->second->release();
                    view->chats_.erase(found);
                }
                ++view->reloads_;
                view->startBagLoad();
                view->shownMaybeChanged();
            }
            app->refreshBag(done);
        },
        [app, done](std::exception_ptr error) {
            app->showFailure(error);
            if (done)
                done();
        });
}

void BagView::afterGrade(const std::string& id, std::function<void()> done) {
    const QPointer<BagView> view(this);
    AppModel* app = &app_;
    auto reload = [view, app, id, done] {
        // The app's bag does not wait on the pane's load, which never answers once the pane is left.
        app->refreshBag(done);
        if (!view)
            return;
        std::optional<std::string> next;
        if (view->bag_) {
            const auto& cards = view->bag_->cards;
            auto graded = std::find_if(cards.begin(), cards.end(),
                                       [&](const CardSummary& card) { return card.id == id; });
            if (graded != cards.end() && std::next(graded) != cards.end())
                next = std::next(graded)->id;
        }
        view->loadBag([view, next] {
            if (view) {
                view->selected_ = next && view->bag_ && holds(*view->bag_, *next) ? next : std::nullopt;
                view->shownMaybeChanged();
            }
        });
    };
    if (auto found = chats_.find(id); found != chats_.end() && found->second)
        found->second->reloadSubject(reload);
    else
        reload();
}

void BagView::refresh() {
    failureLine_->setVisible(failure_.has_value());
    if (failure_)
        setAlertText(*failureLine_, *failure_);
    delete_->setVisible(shown_.has_value());
    showDetail();
    presentConfirmation();
}

void BagView::refreshPicker() {
    const QSignalBlocker blocker(picker_);
    picker_->clear();
    if (langs_.size() < 2) {
        picker_->hide();
        return;
    }
    picker_->addItem(QStringLiteral("All languages"));
    for (const std::string& code : langs_) {
        picker_->addItem(languageName(q(code)), q(code));
        if (lang_ == code)
            picker_->setCurrentIndex(picker_->count() - 1);
    }
    picker_->show();
}

void BagView::showDetail() {
    ChatModel* chat = nullptr;
    if (shown_)
        if (auto found = chats_.find(*shown_); found != chats_.end())
            chat = found->second;
    if (chat && std::holds_alternative<CardDetail>(chat->subject())) {
        if (!chatView_ || &chatView_->chat() != chat) {
            dropChatView();
            const QPointer<BagView> view(this);
            AppModel* app = &app_;
            header_ = new CardHeader(app_, *chat, [view, app, id = *shown_] {
                if (view)
                    view->afterGrade(id);
                else
                    app->refreshBag();
            });
            chatView_ = new ChatView(app_, *chat, header_, chatPage_);
            chatPage_->layout()->addWidget(chatView_);
        }
        detail_->setCurrentWidget(chatPage_);
        return;
    }
    dropChatView();
    if (chatFailure_ && shown_) {
        detailLine_->setFont(Theme::font(12));
        detailLine_->setText(*chatFailure_);
        detail_->setCurrentWidget(detailLine_);
    } else if (bag_ && !shown_) {
        detailLine_->setFont(Theme::font(13.5));
        detailLine_->setText(QStringLiteral("No cards here yet."));
        detail_->setCurrentWidget(detailLine_);
    } else {
        detail_->setCurrentWidget(progress_);
    }
}

// The confirmation shows while its card is the shown one with its chat loaded, and not while its deletion
// runs; a failed deletion brings it back.
void BagView::presentConfirmation() {
    const bool loaded = shown_ && chats_.contains(*shown_) && chats_.at(*shown_);
    const bool wanted = confirming_ && confirming_ == shown_ && loaded && deleting_ != confirming_;
    if (confirmation_ && (!wanted || confirmation_->property("card").toString() != q(*confirming_))) {
        disconnect(confirmation_, nullptr, this, nullptr);
        confirmation_->close();
        confirmation_ = nullptr;
    }
    if (!wanted || confirmation_)
        return;
    const std::string id = *confirming_;
    const std::string& front = std::get<CardDetail>(chats_.at(id)->subject()).card.front;
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setProperty("card", q(id));
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setText(front.empty() ? QStringLiteral("Delete this card?")
                               : QStringLiteral("Delete \u00AB") + q(front) + QStringLiteral("\u00BB?"));
    box->setInformativeText(QStringLiteral("Its examples, reviews and chat go too. This cannot be undone."));
    QPushButton* confirm = box->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(QMessageBox::Cancel);
    box->setEscapeButton(QMessageBox::Cancel);
    connect(box, &QMessageBox::finished, this, [this, box, confirm, id] {
        confirmation_ = nullptr;
        if (box->clickedButton() != confirm) {
            if (confirming_ == id)
                cancelDelete();
            return;
        }
        deleting_ = id;
        const QPointer<BagView> view(this);
        deleteCard(id, [view, id] {
            if (view && view->deleting_ == id) {
                view->deleting_.reset();
                view->refresh();
            }
        });
        refresh();
    });
    confirmation_ = box;
    box->open();
}

void BagView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::canvas());
    const QRect list = listBox_->geometry();
    painter.fillRect(QRect(list.right() + 1, list.top(), 1, list.height()), Theme::line());
}

} // namespace vesk
