#include "chat/Transcript.h"

#include "AppModel.h"
#include "Symbols.h"
#include "Tabs.h"
#include "Theme.h"
#include "chat/CardQuickView.h"
#include "chat/CardRefs.h"
#include "chat/ChatModel.h"
#include "chat/ChatWindow.h"
#include "components/FlowLayout.h"
#include "library/LibraryImageView.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QVBoxLayout>

#include <cmath>

namespace vesk {

namespace {

QProgressBar* smallSpinner(QWidget* parent) {
    auto* spinner = new QProgressBar(parent);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(32, 6);
    spinner->setAccessibleName(QStringLiteral("Writing"));
    return spinner;
}

QLabel* mutedLabel(const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Theme::inkMuted());
    label->setPalette(palette);
    return label;
}

QString trimmed(const std::string& text) {
    return QString::fromStdString(text).trimmed();
}

void paintRounded(QWidget* widget, double radius, const QColor& fill, const QColor& stroke = {}) {
    QPainter painter(widget);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(widget->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, radius, radius);
    if (fill.isValid())
        painter.fillPath(shape, fill);
    if (stroke.isValid()) {
        painter.setPen(QPen(stroke, 1));
        painter.drawPath(shape);
    }
}

} // namespace

BlockText::BlockText(const QString& text, const QFont& font, const QColor& color, bool references,
                     QWidget* parent)
    : QWidget(parent), references_(references), font_(font), color_(color) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setText(text);
}

void BlockText::setText(const QString& text) {
    if (text == source_)
        return;
    const QStringList parts = text.split(QLatin1Char('\n'));
    std::vector<Paragraph> next;
    next.reserve(parts.size());
    for (qsizetype i = 0; i < parts.size(); ++i) {
        // A paragraph whose source is unchanged keeps its text and layout.
        if (i < static_cast<qsizetype>(paragraphs_.size()) && paragraphs_[i].source == parts[i])
            next.push_back(std::move(paragraphs_[i]));
        else
            next.push_back(Paragraph{parts[i], references_ ? CardRefs::plainText(parts[i]) : parts[i]});
    }
    paragraphs_ = std::move(next);
    source_ = text;
    setAccessibleName(this->text());
    updateGeometry();
    update();
}

QString BlockText::text() const {
    QStringList parts;
    for (const auto& paragraph : paragraphs_)
        parts << paragraph.text;
    return parts.join(QLatin1Char('\n'));
}

void BlockText::layOut(Paragraph& paragraph, int width) const {
    if (paragraph.width == width && paragraph.layout)
        return;
    ++layoutsMade_;
    paragraph.layout = std::make_shared<QTextLayout>(paragraph.text, font_);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    paragraph.layout->setTextOption(option);
    paragraph.layout->beginLayout();
    double y = 0;
    for (QTextLine line = paragraph.layout->createLine(); line.isValid();
         line = paragraph.layout->createLine()) {
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    paragraph.layout->endLayout();
    paragraph.width = width;
    paragraph.height = std::max(y, QFontMetricsF(font_).height());
}

int BlockText::heightForWidth(int width) const {
    double height = 0;
    for (auto& paragraph : paragraphs_) {
        layOut(paragraph, std::max(1, width));
        height += paragraph.height;
    }
    return static_cast<int>(std::ceil(height));
}

QSize BlockText::sizeHint() const {
    const int width = this->width() > 0 ? this->width() : 400;
    return {width, heightForWidth(width)};
}

void BlockText::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    update();
}

void BlockText::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setPen(color_);
    const QRect dirty = event->rect();
    double y = 0;
    for (auto& paragraph : paragraphs_) {
        layOut(paragraph, std::max(1, width()));
        // Only the paragraphs in the dirty area are drawn.
        if (y + paragraph.height >= dirty.top() && y <= dirty.bottom())
            paragraph.layout->draw(&painter, QPointF(0, y));
        y += paragraph.height;
    }
}

WidgetRow::WidgetRow(const WidgetTag& tag, QWidget* parent) : QWidget(parent), label_(new QLabel(this)) {
    auto* box = new QHBoxLayout(this);
    box->setContentsMargins(12, 8, 12, 8);
    label_->setFont(Theme::font(12));
    QPalette palette = label_->palette();
    palette.setColor(QPalette::WindowText, Theme::inkSecondary());
    label_->setPalette(palette);
    box->addWidget(label_);
    setTag(tag);
}

void WidgetRow::setTag(const WidgetTag& tag) {
    name_ = QString::fromUtf8(tag.props.widgetName());
    label_->setText(QStringLiteral("Widget: ") + name_);
    setAccessibleName(label_->text());
}

void WidgetRow::paintEvent(QPaintEvent*) {
    paintRounded(this, 5, Theme::card(), Theme::line());
}

CardChip::CardChip(AppModel& app, const SuggestedCard& card, QWidget* parent)
    : QAbstractButton(parent), app_(app), card_(card) {
    const QString kind = QString::fromStdString(card.kind);
    setToolTip(QStringLiteral("A %1 card: open it in the Bag").arg(kind));
    setAccessibleName(QString::fromStdString(card.front));
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setFixedHeight(28);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(8);
    auto* plus = new QLabel(this);
    plus->setPixmap(
        Symbols::pixmap(QStringLiteral("plus"), Theme::kindTint(kind).ink, 12, devicePixelRatioF()));
    row->addWidget(plus);
    if (card.image)
        row->addWidget(new LibraryImageView(app_, QString::fromStdString(*card.image),
                                            LibraryImageView::Style::square(20), this));
    auto* front = new QLabel(QString::fromStdString(card.front), this);
    front->setTextFormat(Qt::PlainText);
    front->setFont(Theme::readingFont(15));
    QPalette palette = front->palette();
    palette.setColor(QPalette::WindowText, Theme::ink());
    front->setPalette(palette);
    row->addWidget(front);
    auto* back = mutedLabel(QString::fromStdString(card.back), Theme::font(12), this);
    back->setWordWrap(false);
    row->addWidget(back);
    std::optional<CardRefs::Target> target;
    if (auto bagged = app_.cardForId(card.id))
        target = CardRefs::Target(*bagged);
    hover_ = new QuickViewOnHover(app_, this, target);
    connect(&app_, &AppModel::bagChanged, this, [this] {
        std::optional<CardRefs::Target> target;
        if (auto bagged = app_.cardForId(card_.id))
            target = CardRefs::Target(*bagged);
        hover_->setTarget(target);
    });
    connect(this, &QAbstractButton::clicked, this, [this] {
        app_.setCardToOpen(QString::fromStdString(card_.id));
        app_.tabs().setCurrent(Pane::bag);
        if (auto* main = ChatWindow::mainWindow()) {
            main->raise();
            main->activateWindow();
        }
    });
}

QSize CardChip::sizeHint() const {
    return {layout()->sizeHint().width(), 28};
}

void CardChip::paintEvent(QPaintEvent*) {
    paintRounded(this, 5, underMouse() ? Theme::hover() : Theme::card(), Theme::line());
}

SuggestedCards::SuggestedCards(AppModel& app, QWidget* parent)
    : QWidget(parent), app_(app), flow_(new FlowLayout(8, 8, this)) {}

void SuggestedCards::setCards(const std::vector<SuggestedCard>& cards) {
    if (cards == cards_)
        return;
    // Chips are kept by card id; new ones are added, gone ones removed, the order follows the cards.
    std::vector<CardChip*> old = chips();
    while (auto* item = flow_->takeAt(0))
        delete item;
    for (const auto& card : cards) {
        auto found = std::find_if(old.begin(), old.end(),
                                  [&](CardChip* chip) { return chip && chip->card() == card; });
        CardChip* chip = nullptr;
        if (found != old.end()) {
            chip = *found;
            *found = nullptr;
        } else {
            chip = new CardChip(app_, card, this);
        }
        flow_->addWidget(chip);
        chip->show();
    }
    for (auto* chip : old)
        delete chip;
    cards_ = cards;
}

std::vector<CardChip*> SuggestedCards::chips() const {
    std::vector<CardChip*> out;
    for (int i = 0; i < flow_->count(); ++i)
        if (auto* chip = qobject_cast<CardChip*>(flow_->itemAt(i)->widget()))
            out.push_back(chip);
    return out;
}

QString LearnerMessageView::actionLabel(const AppModel& app, const std::string& action) {
    if (const Action* known = app.harness()->action(action)) {
        QString label = QString::fromStdString(known->label);
        if (action == "save")
            label += QStringLiteral(" Save");
        return label;
    }
    QString label = QString::fromStdString(action);
    if (!label.isEmpty()) {
        QString rest = label.mid(1);
        rest.replace(QLatin1Char('-'), QLatin1Char(' '));
        label = label.left(1).toUpper() + rest;
    }
    return label;
}

LearnerMessageView::LearnerMessageView(AppModel& app, ChatModel& chat, const Message& message,
                                       QWidget* parent)
    : TranscriptRow(parent), app_(app), chat_(chat), message_(message) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch(1);
    bubble_ = new QWidget(this);
    bubble_->setMaximumWidth(520);
    row->addWidget(bubble_);
    build();
}

void LearnerMessageView::setEntry(const ChatEntry& entry) {
    const Message* message = entry.learner();
    if (!message || *message == message_)
        return;
    message_ = *message;
    build();
}

void LearnerMessageView::build() {
    delete bubble_->layout();
    for (auto* child : bubble_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        delete child;
    parts_.clear();
    actionLabel_ = nullptr;

    struct Part {
        QString text;
        QColor color;
    };
    std::vector<Part> parts;
    const bool ownText = message_.text.has_value();
    if (message_.anchors)
        for (const auto& anchor : *message_.anchors)
            if (auto quote = chat_.anchorText(anchor))
                parts.push_back({*quote, ownText ? Theme::nsInkSecondary() : Theme::nsInk()});
    if (message_.text)
        parts.push_back({QString::fromStdString(*message_.text), Theme::nsInk()});

    auto* column = new QVBoxLayout(bubble_);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(4);
    if (message_.action) {
        actionLabel_ = new QLabel(actionLabel(app_, *message_.action), bubble_);
        actionLabel_->setTextFormat(Qt::PlainText);
        actionLabel_->setFont(Theme::font(12, QFont::DemiBold));
        QPalette palette = actionLabel_->palette();
        palette.setColor(QPalette::WindowText, Theme::inkMuted());
        actionLabel_->setPalette(palette);
        actionLabel_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    if (parts.empty() && actionLabel_)
        column->addWidget(actionLabel_, 0, Qt::AlignRight);
    for (std::size_t i = 0; i < parts.size(); ++i) {
        auto* line = new QHBoxLayout;
        line->setSpacing(8);
        if (i == 0 && actionLabel_)
            line->addWidget(actionLabel_, 0, Qt::AlignVCenter);
        auto* text = new BlockText(parts[i].text, Theme::readingFont(15), parts[i].color, false, bubble_);
        parts_.push_back(text);
        line->addWidget(text, 1);
        column->addLayout(line);
    }
}

QStringList LearnerMessageView::partTexts() const {
    QStringList out;
    for (auto* part : parts_)
        out << part->text();
    return out;
}

void LearnerMessageView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(bubble_->geometry()), 7, 7);
    painter.fillPath(shape, Theme::sand());
}

TutorTurnView::TutorTurnView(AppModel& app, ChatModel& chat, std::string messageID, const TutorTurn& turn,
                             QWidget* parent)
    : TranscriptRow(parent), app_(app), chat_(chat), messageID_(std::move(messageID)) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(16);
    blockBox_ = new QVBoxLayout;
    blockBox_->setContentsMargins(0, 0, 0, 0);
    blockBox_->setSpacing(16);
    column_->addLayout(blockBox_);
    turn_ = turn;
    for (std::size_t i = 0; i < turn_.blocks.size(); ++i)
        showBlock(i);
    showTail();
}

void TutorTurnView::setEntry(const ChatEntry& entry) {
    messageID_ = entry.id;
    if (const TutorTurn* turn = entry.tutor())
        setTurn(*turn);
}

void TutorTurnView::setTurn(const TutorTurn& turn) {
    if (turn == turn_)
        return;
    const TutorTurn old = std::exchange(turn_, turn);
    for (std::size_t i = 0; i < turn_.blocks.size(); ++i)
        if (i >= blocks_.size() || i >= old.blocks.size() || !(old.blocks[i] == turn_.blocks[i]))
            showBlock(i);
    while (blocks_.size() > turn_.blocks.size()) {
        delete blocks_.back();
        blocks_.pop_back();
    }
    showTail();
}

void TutorTurnView::showBlock(std::size_t index) {
    const ReplyBlock& block = turn_.blocks[index];
    QWidget* existing = index < blocks_.size() ? blocks_[index] : nullptr;
    QWidget* view = nullptr;
    if (const auto* text = std::get_if<ReplyText>(&block)) {
        const QString shown = trimmed(text->text);
        auto* view_ = qobject_cast<BlockText*>(existing);
        if (view_)
            view_->setText(shown);
        else
            view_ = new BlockText(shown, Theme::readingFont(15), Theme::nsInk(), true, this);
        view_->setVisible(!shown.isEmpty());
        view = view_;
    } else {
        const auto& tag = std::get<WidgetTag>(block);
        auto* row = qobject_cast<WidgetRow*>(existing);
        if (row && row->name() == QString::fromUtf8(tag.props.widgetName()))
            row->setTag(tag);
        else
            row = new WidgetRow(tag, this);
        view = row;
    }
    if (view == existing)
        return;
    if (existing) {
        blockBox_->replaceWidget(existing, view);
        delete existing;
        blocks_[index] = view;
    } else {
        blockBox_->addWidget(view);
        blocks_.push_back(view);
    }
}

void TutorTurnView::showTail() {
    if (turn_.openTag) {
        if (!openTag_) {
            openTag_ = new QWidget(this);
            auto* row = new QHBoxLayout(openTag_);
            row->setContentsMargins(12, 8, 12, 8);
            row->setSpacing(8);
            row->addWidget(smallSpinner(openTag_));
            QFont mono = Theme::font(12);
            mono.setStyleHint(QFont::Monospace);
            mono.setFamily(QStringLiteral("DejaVu Sans Mono"));
            openTagText_ = mutedLabel({}, mono, openTag_);
            row->addWidget(openTagText_, 1);
            openTag_->setAutoFillBackground(false);
            column_->insertWidget(1, openTag_);
        }
        openTagText_->setText(QString::fromStdString(*turn_.openTag));
    } else if (openTag_) {
        delete openTag_;
        openTag_ = nullptr;
        openTagText_ = nullptr;
    }
    const bool waiting = !turn_.openTag && turn_.status == Message::Status::streaming && turn_.blocks.empty();
    if (waiting && !spinner_) {
        spinner_ = smallSpinner(this);
        column_->insertWidget(1, spinner_);
    } else if (!waiting && spinner_) {
        delete spinner_;
        spinner_ = nullptr;
    }
    if (!turn_.cards.empty() && !cards_) {
        cards_ = new SuggestedCards(app_, this);
        // Above the failure line, when there is one.
        column_->insertWidget(failure_ ? column_->indexOf(failure_) : column_->count(), cards_);
    }
    if (cards_)
        cards_->setCards(turn_.cards);
    if (cards_ && turn_.cards.empty()) {
        delete cards_;
        cards_ = nullptr;
    }
    if (turn_.status == Message::Status::failed) {
        const QString text =
            turn_.error ? QString::fromStdString(*turn_.error) : QStringLiteral("This turn failed.");
        if (!failure_) {
            failure_ = mutedLabel(text, Theme::font(12), this);
            column_->addWidget(failure_);
        }
        failure_->setText(text);
    } else if (failure_) {
        delete failure_;
        failure_ = nullptr;
    }
}

} // namespace vesk
