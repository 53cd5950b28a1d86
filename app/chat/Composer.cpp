#include "chat/Composer.h"

#include "Retire.h"
#include "Symbols.h"
#include "Theme.h"
#include "components/FlowLayout.h"
#include "state/ChatModel.h"
#include "text/DataLabel.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTextBoundaryFinder>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace vesk {

namespace {

QFont fieldFont() {
    return Theme::font(13.5);
}

// The round send button: an arrow on ink while sending is possible, on the strong line colour otherwise.
class SendButton final : public QAbstractButton {
public:
    explicit SendButton(QWidget* parent) : QAbstractButton(parent) {
        setFixedSize(28, 28);
        setCursor(Qt::PointingHandCursor);
        setToolTip(QStringLiteral("Send (↩)"));
        setAccessibleName(QStringLiteral("Send"));
        // Reached by Tab from the field; a disabled button drops out of the focus chain by itself.
        setFocusPolicy(Qt::TabFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(isEnabled() ? Theme::ink() : Theme::lineStrong());
        painter.drawEllipse(QRectF(rect()));
        if (hasFocus()) {
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(Theme::accent(), 2));
            painter.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        }
        const QPixmap arrow = Symbols::pixmap(QStringLiteral("arrow.up"), Qt::white, 14, devicePixelRatioF());
        painter.drawPixmap(QPointF(7, 7), arrow);
    }
};

// A quoted selection: its text and the button that removes it.
class BubbleChip final : public QWidget {
public:
    BubbleChip(const QString& text, std::function<void()> remove, QWidget* parent) : QWidget(parent) {
        setFixedHeight(28);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 0, 4, 0);
        row->setSpacing(4);
        label_ = new QLabel(Composer::chipText(text), this);
        makePlain(*label_);
        label_->setFont(Theme::readingFont(15));
        QPalette palette = label_->palette();
        palette.setColor(QPalette::WindowText, Theme::ink());
        label_->setPalette(palette);
        row->addWidget(label_, 0, Qt::AlignVCenter);
        auto* button = new QToolButton(this);
        button->setAutoRaise(true);
        button->setFixedSize(20, 20);
        button->setIcon(Symbols::icon(QStringLiteral("xmark"), Theme::inkMuted(), 10.5));
        button->setToolTip(QStringLiteral("Remove"));
        button->setAccessibleName(QStringLiteral("Remove"));
        button->setCursor(Qt::PointingHandCursor);
        QObject::connect(button, &QToolButton::clicked, this, std::move(remove));
        row->addWidget(button, 0, Qt::AlignVCenter);
    }
    QLabel* label() const { return label_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 5, 5);
        painter.fillPath(shape, Theme::accentSoft());
    }

private:
    QLabel* label_;
};

} // namespace

ComposerField::ComposerField(QWidget* parent) : QPlainTextEdit(parent) {
    setFont(fieldFont());
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setTabChangesFocus(true);
    document()->setDocumentMargin(0);
    setViewportMargins(0, insetHeight, 0, insetHeight);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, Theme::nsInk());
    palette.setColor(QPalette::PlaceholderText, Theme::nsInkMuted());
    setPalette(palette);
    viewport()->setAutoFillBackground(false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    measuring_.setDocumentMargin(0);
    measuring_.setDefaultFont(fieldFont());
    setAccessibleName(QStringLiteral("Message"));
    connect(this, &QPlainTextEdit::textChanged, this, &ComposerField::fitHeight);
}

double ComposerField::lineHeight() const {
    // One line as the measuring document lays it out, so that n lines measure n line heights.
    static const double line = [] {
        QTextDocument one;
        one.setDocumentMargin(0);
        one.setDefaultFont(fieldFont());
        one.setPlainText(QStringLiteral(" "));
        return one.documentLayout()->documentSize().height();
    }();
    return line;
}

double ComposerField::measure(int width) {
    const QString text = toPlainText();
    if (text != measuredText_) {
        measuredText_ = text;
        heights_.clear();
        measuring_.setPlainText(text);
    }
    if (auto found = heights_.find(width); found != heights_.end())
        return found->second;
    measuring_.setTextWidth(width);
    const double height = measuring_.documentLayout()->documentSize().height();
    if (heights_.size() > 7)
        heights_.clear();
    heights_[width] = height;
    return height;
}

int ComposerField::heightFor(int width) {
    const double line = lineHeight();
    const double text = std::max(measure(std::max(1, width)), 2 * line);
    return static_cast<int>(std::ceil(std::min(text, 6 * line) + 2 * insetHeight));
}

QSize ComposerField::sizeHint() const {
    return {QPlainTextEdit::sizeHint().width(), height()};
}

void ComposerField::fitHeight() {
    // The text wraps at the viewport's width, which the scroll bar narrows once it shows.
    const int height = heightFor(width());
    if (height != this->height()) {
        setFixedHeight(height);
        updateGeometry();
    }
}

void ComposerField::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    fitHeight();
}

void ComposerField::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (event->modifiers() & Qt::ShiftModifier)
            insertPlainText(QStringLiteral("\n"));
        else
            Q_EMIT sendRequested();
        event->accept();
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

QString Composer::chipText(const QString& text) {
    QString flat = text;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, flat);
    int clusters = 0;
    qsizetype cut = 0; // the end of the 47th cluster
    while (finder.toNextBoundary() != -1) {
        ++clusters;
        if (clusters == chipLimit - 1)
            cut = finder.position();
    }
    if (clusters <= chipLimit)
        return flat;
    return flat.left(cut) + QStringLiteral("…");
}

Composer::Composer(ChatModel& chat, QWidget* parent)
    : QWidget(parent), chat_(chat), lastFocus_(chat.focusRequests()) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    chips_ = new QWidget(this);
    flow_ = new FlowLayout(8, 8, chips_);
    column->addWidget(chips_);
    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    field_ = new ComposerField(this);
    row->addWidget(field_, 1, Qt::AlignBottom);
    send_ = new SendButton(this);
    row->addWidget(send_, 0, Qt::AlignBottom);
    column->addLayout(row);

    connect(field_, &QPlainTextEdit::textChanged, this, [this] {
        if (field_->toPlainText() != chat_->draft())
            chat_->setDraft(field_->toPlainText());
    });
    connect(field_, &ComposerField::sendRequested, this, [this] { chat_->send(); });
    connect(send_, &QAbstractButton::clicked, this, [this] { chat_->send(); });
    connect(chat_.get(), &ChatModel::draftChanged, this, [this] {
        showDraft();
        showSendable();
    });
    connect(chat_.get(), &ChatModel::runningChanged, this, &Composer::showSendable);
    connect(chat_.get(), &ChatModel::bubblesChanged, this, &Composer::showBubbles);
    connect(chat_.get(), &ChatModel::focusRequestsChanged, this, &Composer::serveFocus);
    showDraft();
    showBubbles();
    showSendable();
}

void Composer::showDraft() {
    if (field_->toPlainText() == chat_->draft())
        return;
    field_->setPlainText(chat_->draft());
    field_->moveCursor(QTextCursor::End);
}

void Composer::showBubbles() {
    // A chip's own "Remove" may be what led here.
    while (auto* item = flow_->takeAt(0)) {
        retire(item->widget());
        delete item;
    }
    const auto bubbles = chat_->bubbles();
    for (const auto& bubble : bubbles)
        flow_->addWidget(new BubbleChip(
            bubble.text, [chat = chat_.get(), bubble] { chat->removeBubble(bubble); }, chips_));
    chips_->setVisible(!bubbles.empty());
    const QString placeholder =
        bubbles.empty() ? QStringLiteral("Ask the tutor anything") : QStringLiteral("Ask about these");
    field_->setPlaceholderText(placeholder);
    // A screen reader does not read a placeholder: the description says the same.
    field_->setAccessibleDescription(placeholder);
}

QList<QLabel*> Composer::chipLabels() const {
    QList<QLabel*> labels;
    for (int i = 0; i < flow_->count(); ++i)
        if (auto* chip = dynamic_cast<BubbleChip*>(flow_->itemAt(i)->widget()))
            labels << chip->label();
    return labels;
}

bool Composer::canSend() const {
    return !chat_->running() && !chat_->draft().trimmed().isEmpty();
}

void Composer::showSendable() {
    send_->setEnabled(canSend());
    send_->update();
}

void Composer::serveFocus() {
    if (lastFocus_ == chat_->focusRequests())
        return;
    lastFocus_ = chat_->focusRequests();
    window()->raise();
    window()->activateWindow();
    field_->setFocus(Qt::OtherFocusReason);
}

void Composer::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::card());
    painter.fillRect(QRect(0, 0, width(), 1), Theme::line());
}

} // namespace vesk
