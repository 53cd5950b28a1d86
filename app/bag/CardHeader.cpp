#include "bag/CardHeader.h"

#include "Retire.h"
#include "Theme.h"
#include "bag/ReviewRow.h"
#include "chat/ChatWindow.h"
#include "components/ComponentShell.h"
#include "components/KindTag.h"
#include "components/LibraryImageView.h"
#include "components/WidgetText.h"
#include "state/AppModel.h"
#include "state/ChatModel.h"
#include "state/Player.h"
#include "state/PreviewState.h"
#include "state/SelectionActions.h"
#include "text/DataLabel.h"
#include "text/SelectableText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

namespace vesk {

namespace {

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

constexpr int exampleLeastWidth = 200;

void paintHairline(QWidget* widget) {
    QPainter(widget).fillRect(QRect(0, 0, widget->width(), 1), Theme::line());
}

} // namespace

void offerCardSelection(AppModel& app, ChatModel& chat, const QString& owner, const QString& sentence,
                        const TextSelection& selection) {
    auto preview = PreviewState::make(app, selection.text, sentence, subjectLanguages(chat.subject()));
    app.selection().show(selectionMenu(app, chat, selection.text, std::nullopt, owner, selection.range.start,
                                       false, std::move(preview)),
                         selection.bounds, selection.area);
}

ExampleRow::ExampleRow(AppModel& app, ChatModel& chat, Example example, QWidget* parent)
    : QWidget(parent), app_(app), chat_(chat), example_(std::move(example)),
      play_(new Theme::PlayButton(true, this)), text_(new SelectableText(app.selection(), this)),
      open_(new QPushButton(this)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(12);
    play_->setAccessibleName(QStringLiteral("Play the example"));
    play_->setAccessibleDescription(QStringLiteral("Play: ") + firstWords(q(example_.say)));
    connect(play_, &QAbstractButton::clicked, this, &ExampleRow::togglePlay);
    row->addWidget(play_, 0, Qt::AlignVCenter);

    text_->setText(markedText(example_));
    text_->setWraps(true);
    text_->setOnSelect([this](const TextSelection& selection) {
        offerCardSelection(app_, *chat_, owner(), q(example_.say), selection);
    });
    text_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // A sentence reads a few words to a line, never one; a short one keeps its single line.
    text_->setMinimumWidth(std::min(text_->sizeHint().width(), exampleLeastWidth));
    followSpeech(text_, app_.player(), owner());
    row->addWidget(text_, 1, Qt::AlignVCenter);
    row->addSpacing(8);

    open_->setText(q(example_.material.title));
    open_->setFlat(true);
    open_->setFont(Theme::font(12));
    open_->setCursor(Qt::PointingHandCursor);
    open_->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; padding: 0 4px; border: none; border-radius: 3px; }"
                       "QPushButton:hover { background: %2; }")
            .arg(Theme::inkMuted().name(QColor::HexArgb), Theme::hover().name(QColor::HexArgb)));
    open_->setToolTip(QStringLiteral("Open this text"));
    open_->setAccessibleDescription(QStringLiteral("Open this text"));
    connect(open_, &QPushButton::clicked, this, &ExampleRow::openText);
    row->addWidget(open_, 0, Qt::AlignVCenter);

    connect(&app_.player(), &Player::nowChanged, this, &ExampleRow::refreshPlay);
    endSpeechWith(this, app_.player(), owner());
    refreshPlay();
}

ExampleRow::~ExampleRow() {
    leaveSpeech(this, app_.player(), owner());
}

AttributedText ExampleRow::markedText(const Example& example) {
    QTextCharFormat format;
    format.setFont(Theme::readingFont(15));
    format.setForeground(Theme::nsInk());
    AttributedText text(q(example.say), format);
    if (const auto span = example.markedSpan()) {
        QTextCharFormat mark;
        mark.setBackground(Theme::nsHighlightSoft());
        text.mergeFormat({static_cast<int>(span->start), static_cast<int>(span->end - span->start)}, mark);
    }
    return text;
}

QString ExampleRow::owner() const {
    return QStringLiteral("example:") + q(example_.id);
}

void ExampleRow::togglePlay() {
    ComponentShell::togglePlay(app_, q(example_.say), owner(), 1);
}

void ExampleRow::openText() {
    app_.tabs().open(q(example_.material.id));
    if (QWidget* window = this->window())
        window->activateWindow();
}

void ExampleRow::refreshPlay() {
    const auto& now = app_.player().now();
    play_->setPlaying(now && now->owner == owner());
}

void ExampleRow::paintEvent(QPaintEvent*) {
    paintHairline(this);
}

CardHeader::CardHeader(AppModel& app, ChatModel& chat, std::function<void()> graded, QWidget* parent)
    : QWidget(parent), app_(app), chat_(chat), graded_(std::move(graded)),
      owner_(QStringLiteral("card:") + q(detail().card.id)) {
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    auto* panel = new Theme::Panel(this);
    column_ = new QVBoxLayout(panel);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(0);
    box->addWidget(panel);
    connect(chat_.get(), &ChatModel::subjectChanged, this, &CardHeader::showSubject);
    connect(&app_.player(), &Player::nowChanged, this, &CardHeader::refreshPlay);
    endSpeechWith(this, app_.player(), owner_);
    showSubject();
}

CardHeader::~CardHeader() {
    leaveSpeech(this, app_.player(), owner_);
}

const CardDetail& CardHeader::detail() const {
    return std::get<CardDetail>(chat_->subject());
}

QString CardHeader::owner() const {
    return owner_;
}

namespace {

bool sameHead(const CardSummary& a, const CardSummary& b) {
    return a.front == b.front && a.back == b.back && a.kind == b.kind && a.image == b.image;
}

} // namespace

// A row that goes stops its example's playback, which the player announces to the rows and the head still
// here: the pointers are brought up to date before anything is deleted.
void CardHeader::showSubject() {
    if (!std::holds_alternative<CardDetail>(chat_->subject()))
        return;
    const CardDetail& detail = this->detail();
    QWidget* panel = column_->parentWidget();

    QWidget* oldHead = nullptr;
    if (!headCard_ || !sameHead(*headCard_, detail.card)) {
        oldHead = head_;
        play_ = nullptr;
        front_ = nullptr;
        back_ = nullptr;
        kindTag_ = nullptr;
        picture_ = nullptr;
        head_ = makeHead(detail.card);
        headCard_ = detail.card;
        if (oldHead)
            delete column_->replaceWidget(oldHead, head_);
        else
            column_->insertWidget(0, head_);
    }

    std::vector<ExampleRow*> gone = std::move(examples_);
    examples_.clear();
    for (const Example& example : detail.examples) {
        auto same = std::find_if(gone.begin(), gone.end(),
                                 [&](const ExampleRow* row) { return row->example() == example; });
        if (same != gone.end()) {
            examples_.push_back(*same);
            gone.erase(same);
        } else {
            examples_.push_back(new ExampleRow(app_, *chat_, example, panel));
        }
    }
    for (ExampleRow* row : examples_)
        column_->removeWidget(row);
    for (std::size_t i = 0; i < examples_.size(); ++i)
        column_->insertWidget(static_cast<int>(i) + 1, examples_[i]);

    ReviewRow* oldReview = review_;
    review_ = new ReviewRow(app_, detail, graded_, panel);
    if (oldReview)
        delete column_->replaceWidget(oldReview, review_);
    else
        column_->addWidget(review_);

    retire(oldHead);
    for (ExampleRow* row : gone)
        retire(row);
    retire(oldReview);
    refreshPlay();
}

QWidget* CardHeader::makeHead(const CardSummary& card) {
    auto* widget = new QWidget(column_->parentWidget());
    auto* head = new QHBoxLayout(widget);
    head->setContentsMargins(16, 16, 16, 16);
    head->setSpacing(16);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(8);
    auto* frontRow = new QHBoxLayout();
    frontRow->setSpacing(12);
    play_ = new Theme::PlayButton(false, widget);
    play_->setAccessibleName(QStringLiteral("Play the card"));
    connect(play_, &QAbstractButton::clicked, this, &CardHeader::togglePlay);
    frontRow->addWidget(play_, 0, Qt::AlignVCenter);
    QTextCharFormat frontFormat;
    frontFormat.setFont(Theme::readingFont(28));
    frontFormat.setForeground(Theme::nsInk());
    QTextBlockFormat paragraph;
    paragraph.setLineHeight(0, QTextBlockFormat::LineDistanceHeight);
    front_ = new SelectableText(app_.selection(), widget);
    front_->setText(AttributedText(q(card.front), frontFormat, paragraph));
    front_->setWraps(true);
    front_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    front_->setOnSelect([this, sentence = q(card.front)](const TextSelection& selection) {
        offerCardSelection(app_, *chat_, owner_, sentence, selection);
    });
    followSpeech(front_, app_.player(), owner_);
    frontRow->addWidget(front_, 1, Qt::AlignVCenter);
    texts->addLayout(frontRow);

    auto* backRow = new QHBoxLayout();
    backRow->setSpacing(8);
    back_ = new QLabel(q(card.back), widget);
    makePlain(*back_);
    back_->setWordWrap(true);
    back_->setFont(Theme::font(15));
    QPalette palette = back_->palette();
    palette.setColor(QPalette::WindowText, Theme::inkSecondary());
    back_->setPalette(palette);
    backRow->addWidget(back_, 0, Qt::AlignVCenter);
    kindTag_ = new KindTag(q(card.kind), widget);
    backRow->addWidget(kindTag_, 0, Qt::AlignVCenter);
    backRow->addStretch(1);
    texts->addLayout(backRow);
    head->addLayout(texts, 1);

    if (card.image) {
        picture_ = new LibraryImageView(app_, q(*card.image), LibraryImageView::Style::picture(160), widget);
        picture_->setMaximumWidth(320);
        head->addWidget(picture_, 0, Qt::AlignTop | Qt::AlignRight);
    }
    return widget;
}

void CardHeader::togglePlay() {
    ComponentShell::togglePlay(app_, q(detail().card.front), owner_, 1);
}

void CardHeader::refreshPlay() {
    const auto& now = app_.player().now();
    if (play_)
        play_->setPlaying(now && now->owner == owner_);
}

} // namespace vesk
