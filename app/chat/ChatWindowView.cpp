#include "chat/ChatWindowView.h"

#include "Retire.h"
#include "Symbols.h"
#include "Theme.h"
#include "UserDefaults.h"
#include "capture/FnTap.h"
#include "chat/ChatView.h"
#include "chat/ChatWindow.h"
#include "chat/MaterialsList.h"
#include "state/AppModel.h"
#include "text/Accessibility.h"
#include "text/DataLabel.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QWindow>

#include <cmath>

namespace vesk {

namespace {

QLabel* mutedLine(const QString& text, double size, int padding, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    makePlain(*label);
    label->setFont(Theme::font(size));
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    label->setContentsMargins(padding, padding, padding, padding);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Theme::inkMuted());
    label->setPalette(palette);
    return label;
}

// One of the two attach buttons: its symbol, stronger while active.
class SymbolButton final : public RaisedButton {
public:
    SymbolButton(QString symbol, const QString& help, QWidget* parent)
        : RaisedButton(parent), symbol_(std::move(symbol)) {
        setFixedSize(28, 28);
        setToolTip(help);
        setAccessibleName(help);
        setCheckable(true);
    }

protected:
    void paintLabel(QPainter& painter) override {
        const QColor color = on() ? Theme::inkSecondary() : Theme::inkMuted();
        painter.drawPixmap(QPointF(7, 7), Symbols::pixmap(symbol_, color, 14, devicePixelRatioF()));
    }

private:
    QString symbol_;
};

} // namespace

RaisedButton::RaisedButton(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
}

void RaisedButton::setOn(bool on) {
    if (on_ == on)
        return;
    on_ = on;
    if (isCheckable())
        setChecked(on);
    update();
}

void RaisedButton::mouseReleaseEvent(QMouseEvent* event) {
    clickedByMouse_ = true;
    QAbstractButton::mouseReleaseEvent(event);
    clickedByMouse_ = false;
}

void RaisedButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The chip keeps its bottom pixel for the shadow it casts: the parents leave no room outside it.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -1.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 5, 5);
    QPainterPath shadow;
    shadow.addRoundedRect(box.translated(0, 1), 5, 5);
    painter.fillPath(shadow, Theme::shadow());
    painter.fillPath(shadow, Theme::shadowSoft());
    painter.fillPath(shape, on_ ? Theme::fill() : Theme::card());
    if (underMouse() && (!on_ || hoverWhileOn_))
        painter.fillPath(shape, Theme::hover());
    painter.setPen(QPen(Theme::line(), 1));
    painter.drawPath(shape);
    painter.setPen(Qt::NoPen);
    paintLabel(painter);
}

AttachButtons::AttachButtons(bool attached, std::function<void()> attach, DetachFunction detach,
                             QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    attach_ = new SymbolButton(QStringLiteral("rectangle.righthalf.inset.filled"),
                               QStringLiteral("Attach the chat beside the text"), this);
    detach_ = new SymbolButton(QStringLiteral("rectangle.on.rectangle"),
                               QStringLiteral("Detach the chat into its own window"), this);
    // The buttons show the state; a click only asks the controller, which ignores what is already so.
    for (auto* button : {attach_, detach_})
        connect(button, &QAbstractButton::clicked, button, [button] { button->setChecked(button->on()); });
    connect(attach_, &QAbstractButton::clicked, this, std::move(attach));
    connect(detach_, &QAbstractButton::clicked, this,
            [this, detach = std::move(detach)] { detach(!detach_->clickedByMouse()); });
    row->addWidget(attach_);
    row->addWidget(detach_);
    setAttached(attached);
}

void AttachButtons::setAttached(bool attached) {
    attach_->setOn(attached);
    detach_->setOn(!attached);
}

TitleButton::TitleButton(QWidget* parent) : RaisedButton(parent) {
    setHoverWhileOn(true);
    setFixedHeight(28);
    setToolTip(QStringLiteral("Your materials"));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void TitleButton::setTitle(const QString& title) {
    if (title_ == title)
        return;
    title_ = title;
    setAccessibleName(title);
    updateGeometry();
    update();
}

QSize TitleButton::sizeHint() const {
    const double text = QFontMetricsF(Theme::font(13.5, QFont::Medium)).horizontalAdvance(title_);
    return {static_cast<int>(std::ceil(8 + text + 4 + 10.5 + 8)), 28};
}

void TitleButton::paintLabel(QPainter& painter) {
    const QFont font = Theme::font(13.5, QFont::Medium);
    const double chevron = 10.5;
    const int textWidth = std::max(0, width() - 16 - 4 - static_cast<int>(chevron));
    const QString shown = QFontMetricsF(font).elidedText(title_, Qt::ElideRight, textWidth);
    painter.setFont(font);
    painter.setPen(Theme::ink());
    painter.drawText(QRectF(8, 0, textWidth, height()), Qt::AlignVCenter | Qt::AlignLeft, shown);
    const double advance = QFontMetricsF(font).horizontalAdvance(shown);
    const QString symbol = on() ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down");
    painter.drawPixmap(QPointF(8 + advance + 4, (height() - chevron) / 2),
                       Symbols::pixmap(symbol, Theme::inkMuted(), chevron, devicePixelRatioF()));
}

QString panelHint(UserDefaults& defaults) {
    return QStringLiteral("Open a text in the library, or select words in any app and hold %1.")
        .arg(holdKeyName(FnTap::usableKey(FnTap::keyFromDefaults(defaults))));
}

ChatWindowView::ChatWindowView(AppModel& app, ChatWindowState& state, std::function<void(QString)> pick,
                               std::function<void()> attach, DetachFunction detach, QWidget* parent)
    : QWidget(parent), app_(app), state_(state), pick_(std::move(pick)) {
    box_ = new QVBoxLayout(this);
    box_->setContentsMargins(0, 0, 0, 0);
    box_->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->setContentsMargins(8, 8, 8, 0);
    header->setSpacing(4);
    title_ = new TitleButton(this);
    header->addWidget(title_, 0);
    header->addStretch(1);
    attachButtons_ = new AttachButtons(state_.attached(), std::move(attach), std::move(detach), this);
    header->addWidget(attachButtons_);
    box_->addLayout(header);

    connect(title_, &QAbstractButton::clicked, this, [this] { state_.setListing(!state_.listing()); });
    connect(&state_, &ChatWindowState::attachedChanged, this,
            [this] { attachButtons_->setAttached(state_.attached()); });
    for (auto signal :
         {&ChatWindowState::chatChanged, &ChatWindowState::failureChanged, &ChatWindowState::listingChanged})
        connect(&state_, signal, this, &ChatWindowView::showContent);
    showContent();
}

void ChatWindowView::showTitle() {
    title_->setTitle(state_.title());
    title_->setOn(state_.listing());
    window()->setWindowTitle(state_.title());
}

void ChatWindowView::showContent() {
    Content next = Content::hint;
    if (state_.listing())
        next = Content::list;
    else if (state_.chat())
        next = Content::chat;
    else if (state_.failure())
        next = Content::failure;
    ChatModel* chat = next == Content::chat ? state_.chat() : nullptr;
    const bool same =
        shown_ && next == content_ && chat == shownChat_ && (next == Content::chat || next == Content::list);
    if (shownChat_ != chat) {
        if (shownChat_)
            disconnect(shownChat_, &ChatModel::subjectChanged, this, nullptr);
        if (chat)
            connect(chat, &ChatModel::subjectChanged, this, &ChatWindowView::showTitle);
    }
    content_ = next;
    shownChat_ = chat;
    showTitle();
    if (same)
        return;
    // The list's pick or a transcript's click may be what led here.
    retire(shown_);
    switch (next) {
    case Content::list:
        shown_ = new MaterialsList(app_, state_.chatMaterial(), pick_, this);
        break;
    case Content::chat:
        shown_ = new ChatView(app_, *chat, nullptr, this);
        break;
    case Content::failure: {
        QLabel* line = mutedLine(*state_.failure(), 12, 16, this);
        makeAlert(*line);
        shown_ = line;
        break;
    }
    case Content::hint:
        shown_ = mutedLine(panelHint(app_.defaults()), 13.5, 24, this);
        break;
    }
    box_->addWidget(shown_, 1);
    shown_->show();
}

MaterialsList* ChatWindowView::materialsList() const {
    return qobject_cast<MaterialsList*>(shown_);
}

ChatView* ChatWindowView::chatView() const {
    return qobject_cast<ChatView*>(shown_);
}

QLabel* ChatWindowView::line() const {
    return qobject_cast<QLabel*>(shown_);
}

void ChatWindowView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Theme::canvas());
}

ChatPanel::ChatPanel(AppModel& app, ChatWindowState& state, std::function<void(QString)> pick,
                     std::function<void()> attach, DetachFunction detach)
    : QWidget(nullptr, Qt::Tool) {
    setObjectName(QStringLiteral("chatPanel"));
    // A window of its own, announced as one (a plain widget would read as a filler).
    setAccessibleRole(*this, QAccessible::Window);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setMinimumSize(ChatWindow::panelMinimum);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    view_ = new ChatWindowView(app, state, std::move(pick), std::move(attach), std::move(detach), this);
    box->addWidget(view_);
}

void ChatPanel::setFloats(bool floats) {
    if (floats_ == floats)
        return;
    floats_ = floats;
    if (isVisible() && windowHandle())
        windowHandle()->setFlag(Qt::WindowStaysOnTopHint, floats);
    else
        setWindowFlag(Qt::WindowStaysOnTopHint, floats);
}

void ChatPanel::orderFront() {
    show();
    raise();
}

void ChatPanel::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (isVisible())
        Q_EMIT frameChanged();
}

void ChatPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (isVisible())
        Q_EMIT frameChanged();
}

} // namespace vesk
