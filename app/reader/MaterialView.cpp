#include "reader/MaterialView.h"

#include "Retire.h"
#include "Theme.h"
#include "chat/ChatView.h"
#include "chat/ChatWindow.h"
#include "chat/ChatWindowView.h"
#include "reader/AttachedLayout.h"
#include "reader/ReaderView.h"
#include "state/AppModel.h"
#include "state/ChatModel.h"
#include "text/DataLabel.h"

#include <QHideEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vesk {

MaterialView::MaterialView(AppModel& app, ChatWindow& chats, QString id, QWidget* parent)
    : QWidget(parent), app_(app), chats_(&chats), id_(std::move(id)) {
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    spinner_ = new QProgressBar(this);
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedWidth(120);
    spinner_->setAccessibleName(QStringLiteral("Opening the text"));
    box->addWidget(spinner_, 1, Qt::AlignCenter);
    failureLabel_ = new QLabel(this);
    makePlain(*failureLabel_);
    failureLabel_->setWordWrap(true);
    failureLabel_->setAlignment(Qt::AlignCenter);
    failureLabel_->setFont(Theme::font(12));
    QPalette palette = failureLabel_->palette();
    palette.setColor(QPalette::WindowText, Theme::inkMuted());
    failureLabel_->setPalette(palette);
    failureLabel_->hide();
    box->addWidget(failureLabel_, 1, Qt::AlignCenter);

    ChatWindowState& state = chats_->state();
    connect(&state, &ChatWindowState::attachedChanged, this, [this] {
        if (split_)
            showChatColumn();
    });
}

// Going away also drops a record set by an open that finished while the view was hidden.
MaterialView::~MaterialView() {
    onScreen_ = true;
    disappear();
}

void MaterialView::setId(QString id) {
    if (id == id_)
        return;
    id_ = std::move(id);
    open();
}

MaterialView::State MaterialView::state() const {
    if (material())
        return State::open;
    return failure_ ? State::failed : State::opening;
}

QString MaterialView::title() const {
    const Material* shown = material();
    return shown ? QString::fromStdString(shown->title) : QString();
}

const Material* MaterialView::material() const {
    return chat_ ? std::get_if<Material>(&chat_->subject()) : nullptr;
}

void MaterialView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!started_) {
        started_ = true;
        open();
    }
    appear();
}

void MaterialView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A minimised window keeps the tab's record.
    if (!event->spontaneous())
        disappear();
}

void MaterialView::open() {
    if (!chats_)
        return;
    const unsigned opening = ++openings_;
    chats_->openMaterial(id_, false, [self = QPointer(this), opening](ChatModel* chat) {
        if (self && self->openings_ == opening)
            self->opened(chat);
    });
}

void MaterialView::opened(ChatModel* chat) {
    if (!chats_)
        return;
    ChatWindowState& state = chats_->state();
    if (!chat) {
        failure_ = state.failure().value_or(openFailure);
        showContent();
        return;
    }
    chat_ = chat;
    failure_.reset();
    state.setReader(chat);
    if (state.showsReaderChat() && !chats_->floating())
        chats_->hidePanel();
    // Active: one of the application's windows has the focus.
    if (QGuiApplication::focusWindow())
        chats_->showPanel(false);
    followSubject();
    showContent();
    app_.startFirstTurnIfNeeded(*chat);
}

void MaterialView::appear() {
    if (!chats_ || onScreen_)
        return;
    onScreen_ = true;
    if (!chat_)
        return;
    ChatWindowState& state = chats_->state();
    state.setReader(chat_);
    if (state.showsReaderChat() && !chats_->floating())
        chats_->hidePanel();
}

// Only the view whose chat is the record lets go of it; one that another tab's view took stays.
void MaterialView::disappear() {
    if (!chats_ || !onScreen_)
        return;
    onScreen_ = false;
    ChatWindowState& state = chats_->state();
    if (state.reader() != chat_.data())
        return;
    state.setReader(nullptr);
    if (state.showsReaderChat() && !chats_->floating())
        chats_->hidePanel();
}

// The tab shows the subject's title and picture, written again whenever either changes.
void MaterialView::followSubject() {
    disconnect(subjectLink_);
    label_.reset();
    auto label = [this] {
        const Material* shown = material();
        const TabLabel now = shown ? TabLabel{shown->title, shown->image} : TabLabel{};
        if (label_ == now)
            return;
        label_ = now;
        setWindowTitle(title());
        setAccessibleName(title());
        if (shown)
            app_.tabs().setInfo(*shown);
    };
    subjectLink_ = connect(chat_.data(), &ChatModel::subjectChanged, this, [this, label] {
        label();
        if (!material())
            showContent();
    });
    label();
}

void MaterialView::showContent() {
    const bool open = material() != nullptr;
    spinner_->setVisible(!open && !failure_);
    failureLabel_->setVisible(!open && failure_);
    failureLabel_->setText(failure_.value_or(QString()));
    if (!open) {
        if (content_)
            content_->hide();
        return;
    }
    // Another material's chat (a new id) gets a new reader and transcript.
    if (content_ && shownChat_ != chat_) {
        retire(std::exchange(content_, nullptr));
    }
    if (!content_) {
        shownChat_ = chat_;
        content_ = new QWidget(this);
        split_ = new AttachedLayout(content_);
        reader_ = new ReaderView(app_, *chat_, content_);
        split_->addWidget(reader_);
        rule_ = new QWidget(content_);
        rule_->setAutoFillBackground(true);
        QPalette palette = rule_->palette();
        palette.setColor(QPalette::Window, Theme::line());
        rule_->setPalette(palette);
        split_->addWidget(rule_);
        chatColumn_ = nullptr;
        chatView_ = nullptr;
        attachButtons_ = nullptr;
        static_cast<QVBoxLayout*>(layout())->addWidget(content_, 1);
        showChatColumn();
    }
    content_->show();
}

// Attached: the chat's transcript beside the text, the attach buttons in a band above its top-right corner.
void MaterialView::showChatColumn() {
    const bool attached = chats_ && chats_->state().attached();
    split_->setAttached(attached);
    rule_->setVisible(attached);
    if (!attached) {
        if (chatColumn_) {
            retire(std::exchange(chatColumn_, nullptr));
            chatView_ = nullptr;
            attachButtons_ = nullptr;
        }
        return;
    }
    if (chatColumn_ || !chat_)
        return;
    chatColumn_ = new QWidget(content_);
    chatColumn_->setAutoFillBackground(true);
    QPalette palette = chatColumn_->palette();
    palette.setColor(QPalette::Window, Theme::canvas());
    chatColumn_->setPalette(palette);
    auto* stack = new QVBoxLayout(chatColumn_);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    chatView_ = new ChatView(app_, *chat_, nullptr, chatColumn_);
    QPointer<ChatWindow> chats = chats_;
    attachButtons_ = new AttachButtons(
        true,
        [chats] {
            if (chats)
                chats->attach();
        },
        [chats](bool takeKeyboard) {
            if (chats)
                chats->detach(takeKeyboard);
        },
        chatColumn_);
    attachButtons_->setContentsMargins(8, 8, 8, 8);
    // The buttons keep a band of their own above the transcript: scrolled content never passes under them.
    stack->addWidget(attachButtons_, 0, Qt::AlignRight);
    stack->addWidget(chatView_, 1);
    split_->addWidget(chatColumn_);
    chatColumn_->show();
}

void MaterialView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Theme::paper());
}

} // namespace vesk
