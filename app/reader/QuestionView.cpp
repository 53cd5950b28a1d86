#include "reader/QuestionView.h"

#include "Theme.h"
#include "components/OptionButton.h"
#include "components/OptionRow.h"
#include "components/WidgetText.h"
#include "reader/PassageText.h"
#include "state/AppModel.h"
#include "state/ChatModel.h"
#include "text/SelectableText.h"
#include "widgets/QuizView.h"
#include "widgets/WidgetParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vesk {

TileState answeredTile(const AnswerResult& answered, int index) {
    if (answered.answer && *answered.answer == index)
        return TileState::ok;
    if (answered.given == std::to_string(index) && answered.correct == false)
        return TileState::no;
    return TileState::plain;
}

std::optional<QString> verdictLine(const AnswerResult& answered) {
    if (!answered.correct)
        return std::nullopt;
    return *answered.correct ? QStringLiteral("Right")
                             : QStringLiteral("Not quite: the tutor explains it in the chat.");
}

QuestionNumber::QuestionNumber(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
    : QWidget(parent), text_(text), color_(color) {
    setFont(font);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
}

double QuestionNumber::cellWidth(const QFont& font) {
    const QFontMetricsF metrics(font);
    double widest = 0;
    for (char16_t digit = u'0'; digit <= u'9'; ++digit)
        widest = std::max(widest, metrics.horizontalAdvance(QChar(digit)));
    return widest;
}

QSize QuestionNumber::sizeHint() const {
    const double width = cellWidth(font()) * text_.size();
    return {std::max(frameWidth, static_cast<int>(std::ceil(width))), QFontMetrics(font()).height()};
}

// A sign or any other character takes a cell too; a number has nothing else.
void QuestionNumber::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(color_);
    const double cell = cellWidth(font());
    for (qsizetype i = 0; i < text_.size(); ++i)
        painter.drawText(QRectF(cell * static_cast<double>(i), 0, cell, height()),
                         Qt::AlignCenter | Qt::TextSingleLine, text_.at(i));
}

QuestionView::QuestionView(AppModel& app, Question question, ChatModel& chat, QWidget* parent)
    : QWidget(parent), app_(app), question_(std::move(question)), chat_(&chat) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 16, 0, 0);
    stack->setSpacing(8);

    auto* head = new QHBoxLayout();
    head->setContentsMargins(12, 0, 12, 4);
    head->setSpacing(12);
    auto* number = new QuestionNumber(QString::asprintf("%lld", static_cast<long long>(question_.n)),
                                      Theme::font(12, QFont::DemiBold), Theme::inkMuted(), this);
    number->setAccessibleName(QStringLiteral("Question %1").arg(question_.n));
    head->addWidget(number, 0, Qt::AlignLeft | Qt::AlignVCenter);
    ask_ = partText(QStringLiteral("ask"), QString::fromStdString(question_.ask));
    head->addWidget(ask_, 1, Qt::AlignVCenter);
    stack->addLayout(head);

    const auto& answered = question_.answered;
    for (int i = 0; i < static_cast<int>(question_.options.size()); ++i) {
        const QString option = QString::fromStdString(question_.options[static_cast<std::size_t>(i)]);
        if (answered) {
            auto* tile = new OptionRow(i, answeredTile(*answered, i),
                                       partText(QStringLiteral("option") + QString::number(i), option));
            tiles_.push_back(tile);
            stack->addWidget(tile);
            continue;
        }
        auto* button = new OptionButton(i, option);
        button->setAccessibleName(option);
        button->setInteractive(!chat.running());
        button->setEnabled(!chat.running());
        connect(button, &QAbstractButton::clicked, this, [this, i] {
            if (chat_ && !chat_->running())
                chat_->answerQuestion(question_, i);
        });
        buttons_.push_back(button);
        stack->addWidget(button);
    }
    if (!buttons_.empty())
        connect(&chat, &ChatModel::runningChanged, this, [this] {
            const bool open = chat_ && !chat_->running();
            for (std::size_t i = 0; i < buttons_.size(); ++i) {
                buttons_[i]->setEnabled(open);
                buttons_[i]->setInteractive(open);
            }
        });

    if (answered)
        if (auto line = verdictLine(*answered)) {
            verdict_ = plainLabel(*line, Theme::font(12, QFont::DemiBold),
                                  *answered->correct ? Theme::good() : Theme::bad());
            verdict_->setContentsMargins(12, 0, 12, 0);
            verdict_->setAccessibleName(*line);
            stack->addWidget(verdict_);
        }
}

QuestionView::~QuestionView() {
    for (const QString& slot : slots_)
        leaveSpeech(this, app_.player(), slot);
}

std::vector<TileState> QuestionView::tileStates() const {
    std::vector<TileState> states;
    for (const OptionRow* tile : tiles_)
        states.push_back(tile->state());
    for (const OptionButton* button : buttons_)
        states.push_back(button->state());
    return states;
}

// The question's text or an answered option: selectable, spoken under its own slot; a selection's actions
// carry the selected text, no anchor.
SelectableText* QuestionView::partText(const QString& part, const QString& text) {
    const QString owner = QStringLiteral("question:") + QString::fromStdString(question_.id) +
                          QLatin1Char(':') + part;
    slots_.push_back(owner);
    QTextCharFormat format;
    format.setFont(Theme::readingFont(17));
    format.setForeground(Theme::nsInk());
    QTextBlockFormat paragraph;
    paragraph.setLineHeight(6, QTextBlockFormat::LineDistanceHeight);
    auto* view = new SelectableText(app_.selection());
    view->setText(AttributedText(text, format, paragraph));
    view->setWraps(true);
    QSizePolicy policy = view->sizePolicy();
    policy.setHorizontalStretch(1);
    view->setSizePolicy(policy);
    followSpeech(view, app_.player(), owner);
    // The whole question or option text is the preview's sentence.
    view->setOnSelect([this, owner, text](const TextSelection& selection) {
        offerReaderSelection(app_, chat_, owner, selection, std::nullopt, text);
    });
    return view;
}

} // namespace vesk
