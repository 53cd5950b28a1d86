#include "chat/CardQuickView.h"

#include "Clock.h"
#include "Theme.h"
#include "components/KindTag.h"
#include "components/LibraryImageView.h"
#include "components/RelativeDue.h"
#include "state/AppModel.h"
#include "text/DataLabel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace vesk {

namespace {

QLabel* textLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    makePlain(*label);
    label->setWordWrap(true);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

QString stateWord(CardSummary::State state) {
    switch (state) {
    case CardSummary::State::new_:
        return QStringLiteral("new");
    case CardSummary::State::learning:
        return QStringLiteral("learning");
    case CardSummary::State::review:
        return QStringLiteral("review");
    case CardSummary::State::relearning:
        return QStringLiteral("relearning");
    }
    return {};
}

} // namespace

QString CardQuickView::status(const CardRefs::Target& target, const Clock& clock) {
    const CardSummary* card = target.card();
    if (!card)
        return QStringLiteral("Click to add to your bag");
    if (card->known)
        return QStringLiteral("In your bag · known");
    return QStringLiteral("In your bag · ") + stateWord(card->state) +
           (card->hard ? QStringLiteral(" · hard") : QString()) + QStringLiteral(" · review in ") +
           relativeDue(QString::fromStdString(card->due), clock);
}

CardQuickView::CardQuickView(AppModel& app, CardRefs::Target target, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus), app_(app),
      target_(std::move(target)) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_DeleteOnClose);
    setFocusPolicy(Qt::NoFocus);
    setFixedWidth(fixedWidth);
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Theme::card());
    setPalette(palette);

    const CardSummary* card = target_.card();
    const CardOffer* offer = target_.offer();
    const auto front = QString::fromStdString(card ? card->front : offer->front);
    const auto back = QString::fromStdString(card ? card->back : offer->back);
    const auto kind = QString::fromStdString(target_.kind());
    const auto image = card ? card->image : offer->image;
    const Theme::Tint tint = Theme::kindTint(kind);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(8);
    auto* top = new QHBoxLayout;
    top->setSpacing(12);
    auto* words = new QVBoxLayout;
    words->setSpacing(4);
    words->addWidget(textLabel(front, Theme::readingFont(17), Theme::ink(), this));
    auto* backRow = new QHBoxLayout;
    backRow->setSpacing(8);
    backRow->addWidget(textLabel(back, Theme::font(13.5), Theme::inkSecondary(), this));
    backRow->addWidget(new KindTag(kind, this));
    backRow->addStretch(1);
    words->addLayout(backRow);
    top->addLayout(words, 1);
    if (image)
        top->addWidget(new LibraryImageView(app_, QString::fromStdString(*image),
                                            LibraryImageView::Style::square(56), this),
                       0, Qt::AlignTop);
    column->addLayout(top);
    exampleLabel_ = textLabel({}, Theme::readingFont(15), Theme::inkSecondary(), this);
    column->addWidget(exampleLabel_);
    status_ =
        textLabel(status(target_, app_.clock()), card ? Theme::font(12) : Theme::font(12, QFont::DemiBold),
                  card ? Theme::inkMuted() : tint.ink, this);
    column->addWidget(status_);
    showExample();

    if (card)
        request_.run(
            this,
            [api = app_.api(), id = card->id](std::stop_token stop) { return api->fetchCard(id, stop); },
            [this](CardDetail detail) {
                if (!detail.examples.empty())
                    example_ = QString::fromStdString(detail.examples.front().say);
                showExample();
                Q_EMIT exampleLoaded();
            },
            // A failed example fetch leaves the example out, without a word.
            [this](std::exception_ptr) { Q_EMIT exampleLoaded(); });
}

void CardQuickView::showExample() {
    std::optional<QString> shown = example_;
    if (!shown && target_.offer() && !target_.offer()->example.empty())
        shown = QString::fromStdString(target_.offer()->example);
    exampleLabel_->setText(shown.value_or(QString()));
    exampleLabel_->setVisible(shown.has_value());
    adjustSize();
}

void CardQuickView::showBelow(const QRect& anchor) {
    adjustSize();
    move(anchor.left(), anchor.bottom() + 4);
    show();
}

QuickViewOnHover::QuickViewOnHover(AppModel& app, QWidget* owner, std::optional<CardRefs::Target> target)
    : QObject(owner), app_(app), owner_(owner), target_(std::move(target)) {
    owner_->setAttribute(Qt::WA_Hover);
    owner_->installEventFilter(this);
}

QuickViewOnHover::~QuickViewOnHover() {
    close();
}

void QuickViewOnHover::setTarget(std::optional<CardRefs::Target> target) {
    if (target_ == target)
        return;
    target_ = std::move(target);
    close();
}

void QuickViewOnHover::close() {
    if (view_)
        view_->close();
}

bool QuickViewOnHover::eventFilter(QObject* watched, QEvent* event) {
    if (watched == owner_) {
        if (event->type() == QEvent::Enter && target_ && !view_) {
            view_ = new CardQuickView(app_, *target_);
            view_->showBelow(QRect(owner_->mapToGlobal(QPoint(0, 0)), owner_->size()));
        } else if (event->type() == QEvent::Leave || event->type() == QEvent::Hide) {
            close();
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace vesk
