#include "chat/Transcript.h"

#include "Retire.h"
#include "Symbols.h"
#include "Theme.h"
#include "chat/CardQuickView.h"
#include "chat/ChatWindow.h"
#include "components/FlowLayout.h"
#include "components/LibraryImageView.h"
#include "components/NoteText.h"
#include "components/RefRuns.h"
#include "components/RowsLayout.h"
#include "components/SayText.h"
#include "components/WidgetText.h"
#include "state/AppModel.h"
#include "state/CardRefs.h"
#include "state/ChatModel.h"
#include "state/Tabs.h"
#include "text/Accessibility.h"
#include "text/DataLabel.h"
#include "widgets/FoldingComponent.h"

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
    makePlain(*label);
    label->setWordWrap(true);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Theme::inkMuted());
    label->setPalette(palette);
    return label;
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

// The row of a widget being written: outlined, not filled.
class OutlinedRow final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override { paintRounded(this, 5, {}, Theme::line()); }
};

} // namespace

CardChip::CardChip(AppModel& app, const SuggestedCard& card, QWidget* parent)
    : QAbstractButton(parent), app_(app), card_(card) {
    const QString kind = QString::fromStdString(card.kind);
    setToolTip(plainToolTip(QStringLiteral("A %1 card: open it in the Bag").arg(kind)));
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
    makePlain(*front);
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
        retire(chip);
    cards_ = cards;
}

std::vector<CardChip*> SuggestedCards::chips() const {
    std::vector<CardChip*> out;
    for (int i = 0; i < flow_->count(); ++i)
        if (auto* chip = qobject_cast<CardChip*>(flow_->itemAt(i)->widget()))
            out.push_back(chip);
    return out;
}

bool TranscriptRow::event(QEvent* event) {
    if (event->type() == QEvent::LayoutRequest)
        Q_EMIT contentChanged();
    return QWidget::event(event);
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
    // A sent message that only took its stored id keeps its views: they follow the new id.
    if (shownParts() == parts_ && message_.action == shownAction_) {
        const QString id = QString::fromStdString(message_.id);
        for (const Part& part : parts_)
            bindMessagePart(part.view, app_, *chat_, id, part.text, part.slot, part.own);
        return;
    }
    build();
}

std::vector<LearnerMessageView::Part> LearnerMessageView::shownParts() const {
    std::vector<Part> parts;
    const bool ownText = message_.text.has_value();
    if (message_.anchors)
        for (const auto& anchor : *message_.anchors)
            if (auto quote = chat_->anchorText(anchor))
                parts.push_back({*quote, ownText ? Theme::nsInkSecondary() : Theme::nsInk(),
                                 QStringLiteral("quote") + QString::number(parts.size()), false});
    if (message_.text)
        parts.push_back({QString::fromStdString(*message_.text), Theme::nsInk(), QStringLiteral("text"),
                         !message_.action});
    return parts;
}

void LearnerMessageView::build() {
    delete bubble_->layout();
    for (auto* child : bubble_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        retire(child);
    actionLabel_ = nullptr;
    std::vector<Part> parts = shownParts();
    shownAction_ = message_.action;

    auto* column = new QVBoxLayout(bubble_);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(4);
    if (message_.action) {
        actionLabel_ = new QLabel(actionLabel(app_, *message_.action), bubble_);
        makePlain(*actionLabel_);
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
        auto* text = makeMessagePart(app_, *chat_, QString::fromStdString(message_.id), parts[i].text,
                                     parts[i].slot, parts[i].color, parts[i].own, bubble_);
        parts[i].view = text;
        line->addWidget(text, 1);
        column->addLayout(line);
    }
    parts_ = std::move(parts);
    Q_EMIT controlsChanged();
}

QStringList LearnerMessageView::partTexts() const {
    QStringList out;
    for (const Part& part : parts_)
        out << part.view->text().text();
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
    // Rows never asked for their size hints: a streamed text answers its height without its one-line size.
    column_ = new RowsLayout(16, this);
    column_->setContentsMargins(0, 0, 0, 0);
    turn_ = turn;
    for (std::size_t i = 0; i < turn_.blocks.size(); ++i)
        showBlock(i);
    updateRefs();
    connect(&app_, &AppModel::bagChanged, this, &TutorTurnView::refreshRefs);
    connect(chat_.get(), &ChatModel::subjectChanged, this, &TutorTurnView::refreshRefs);
    showTail();
    showGrowing();
}

TutorTurnView::~TutorTurnView() = default;

void TutorTurnView::setEntry(const ChatEntry& entry) {
    const bool renamed = entry.id != messageID_;
    messageID_ = entry.id;
    if (const TutorTurn* turn = entry.tutor())
        setTurn(*turn);
    // A widget's context names its message: a renamed reply gets new widget views.
    if (renamed)
        for (std::size_t i = 0; i < turn_.blocks.size(); ++i)
            if (std::holds_alternative<WidgetTag>(turn_.blocks[i]))
                showBlock(i);
    updateRefs();
}

void TutorTurnView::updateRefs() {
    // The widget views keep the references they were given: the resolver changes in place.
    if (!resolver_) {
        resolver_ = std::make_unique<RefResolver>(app_, chat_.get(), messageID_, turn_.offers);
        refs_ = std::make_unique<ResolverRefs>(
            *resolver_, [this](const CardRefs::Target& target) { return new CardQuickView(app_, target); });
    } else if (resolver_->messageID() != messageID_ || resolver_->offers() != turn_.offers) {
        *resolver_ = RefResolver(app_, chat_.get(), messageID_, turn_.offers);
    } else {
        // The notes already show these references: a streamed word renders its own note only.
        return;
    }
    const QString id = QString::fromStdString(messageID_);
    for (std::size_t i = 0; i < blocks_.size(); ++i)
        if (auto* note = qobject_cast<NoteText*>(blocks_[i]))
            note->setSource(ComponentContext::forBlock(chat_.get(), id, static_cast<int>(i)), refs_.get());
}

void TutorTurnView::refreshRefs() {
    for (auto* note : findChildren<NoteText*>())
        note->refreshRefs();
    for (auto* say : findChildren<SayText*>())
        say->refreshRefs();
}

void TutorTurnView::setTurn(const TutorTurn& turn) {
    if (turn == turn_)
        return;
    const TutorTurn old = std::exchange(turn_, turn);
    for (std::size_t i = 0; i < turn_.blocks.size(); ++i)
        if (i >= blocks_.size() || i >= old.blocks.size() || !(old.blocks[i] == turn_.blocks[i]))
            showBlock(i);
    // A block's own signal (an answer, a picked item) may be what changed the turn.
    while (blocks_.size() > turn_.blocks.size()) {
        retire(blocks_.back());
        blocks_.pop_back();
    }
    updateRefs();
    showTail();
    showGrowing();
}

// A streaming reply grows at its end: the row and its notes paint only their new strips when they grow (they
// paint nothing of their own), so that a new line does not paint the whole reply again.
void TutorTurnView::showGrowing() {
    const bool growing = turn_.status == Message::Status::streaming;
    if (testAttribute(Qt::WA_StaticContents) != growing)
        setAttribute(Qt::WA_StaticContents, growing);
    for (QWidget* block : blocks_)
        if (auto* note = qobject_cast<NoteText*>(block))
            note->setGrowing(growing);
}

void TutorTurnView::showBlock(std::size_t index) {
    const ReplyBlock& block = turn_.blocks[index];
    QWidget* existing = index < blocks_.size() ? blocks_[index] : nullptr;
    QWidget* view = nullptr;
    if (const auto* text = std::get_if<ReplyText>(&block)) {
        const QString shown = QString::fromStdString(text->text).trimmed();
        auto* note = qobject_cast<NoteText*>(existing);
        if (note) {
            note->setNote(shown);
        } else {
            if (!refs_)
                updateRefs();
            note = new NoteText(app_,
                                ComponentContext::forBlock(chat_.get(), QString::fromStdString(messageID_),
                                                           static_cast<int>(index)),
                                refs_.get(), shown, QStringLiteral("text"), Theme::nsInk(), this);
        }
        note->setVisible(!shown.isEmpty());
        view = note;
    } else {
        const auto& tag = std::get<WidgetTag>(block);
        auto* widget = qobject_cast<FoldingComponent*>(existing);
        if (widget && widget->props().index() == tag.props.index() && widget->tag() == tag.index &&
            widget->context().messageID == QString::fromStdString(messageID_)) {
            widget->setProps(tag.props);
        } else {
            if (!refs_)
                updateRefs();
            widget = new FoldingComponent(app_, tag.props,
                                          ComponentContext::forBlock(chat_.get(),
                                                                     QString::fromStdString(messageID_),
                                                                     static_cast<int>(index)),
                                          tag.index, !tag.fold, refs_.get(), this);
            connect(widget, &FoldingComponent::opened, this, &TranscriptRow::controlsChanged);
        }
        view = widget;
    }
    if (view == existing)
        return;
    Q_EMIT controlsChanged();
    if (existing) {
        const int at = column_->indexOf(existing);
        delete column_->takeAt(at);
        column_->insertWidget(at, view);
        retire(existing);
        blocks_[index] = view;
    } else {
        column_->insertWidget(static_cast<int>(blocks_.size()), view);
        blocks_.push_back(view);
    }
}

void TutorTurnView::showTail() {
    if (turn_.openTag) {
        if (!openTag_) {
            openTag_ = new OutlinedRow(this);
            auto* row = new QHBoxLayout(openTag_);
            row->setContentsMargins(12, 8, 12, 8);
            row->setSpacing(8);
            row->addWidget(smallSpinner(openTag_));
            QFont mono = Theme::font(12);
            mono.setStyleHint(QFont::Monospace);
            mono.setFamily(QStringLiteral("DejaVu Sans Mono"));
            openTagText_ = mutedLabel({}, mono, openTag_);
            row->addWidget(openTagText_, 1);
            column_->insertWidget(static_cast<int>(blocks_.size()), openTag_);
        }
        openTagText_->setText(QString::fromStdString(*turn_.openTag));
    } else if (openTag_) {
        retire(std::exchange(openTag_, nullptr));
        openTagText_ = nullptr;
    }
    const bool waiting = !turn_.openTag && turn_.status == Message::Status::streaming && turn_.blocks.empty();
    if (waiting && !spinner_) {
        spinner_ = smallSpinner(this);
        column_->insertWidget(static_cast<int>(blocks_.size()), spinner_);
    } else if (!waiting && spinner_) {
        retire(std::exchange(spinner_, nullptr));
    }
    if (!turn_.cards.empty() && !cards_) {
        cards_ = new SuggestedCards(app_, this);
        // Above the failure line, when there is one.
        column_->insertWidget(failure_ ? column_->indexOf(failure_) : column_->count(), cards_);
    }
    if (cards_) {
        const std::size_t shown = cards_->chips().size();
        cards_->setCards(turn_.cards);
        if (cards_->chips().size() != shown)
            Q_EMIT controlsChanged();
    }
    if (cards_ && turn_.cards.empty()) {
        retire(std::exchange(cards_, nullptr));
    }
    if (turn_.status == Message::Status::failed) {
        const QString text =
            turn_.error ? QString::fromStdString(*turn_.error) : QStringLiteral("This turn failed.");
        if (!failure_) {
            failure_ = mutedLabel({}, Theme::font(12), this);
            column_->addWidget(failure_);
        }
        setAlertText(*failure_, text);
    } else if (failure_) {
        retire(std::exchange(failure_, nullptr));
    }
}

} // namespace vesk
