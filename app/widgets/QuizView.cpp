#include "widgets/QuizView.h"

#include "AppModel.h"
#include "Theme.h"
#include "chat/ChatModel.h"
#include "components/ComponentShell.h"
#include "components/FlowLayout.h"
#include "components/NoteText.h"
#include "components/OptionRow.h"
#include "components/SayText.h"
#include "harness/ComponentProps.h"
#include "widgets/WidgetParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace vesk::quiz {
namespace {

QStringList options(const Quiz& quiz) {
    QStringList list;
    if (quiz.options)
        for (const std::string& option : *quiz.options)
            list.append(QString::fromStdString(option));
    return list;
}

// Lower case, blanks collapsed to one space, sentence punctuation trimmed from both ends.
QString normalized(const QString& text) {
    const QString lower = text.toLower();
    QStringList pieces;
    QString piece;
    for (const QChar unit : lower) {
        if (unit.isSpace()) {
            if (!piece.isEmpty())
                pieces.append(std::exchange(piece, {}));
        } else {
            piece.append(unit);
        }
    }
    if (!piece.isEmpty())
        pieces.append(piece);
    QString joined = pieces.join(QLatin1Char(' '));
    static const QString trimmed = QStringLiteral(".,!?;:");
    qsizetype start = 0;
    qsizetype end = joined.size();
    while (start < end && trimmed.contains(joined.at(start)))
        ++start;
    while (end > start && trimmed.contains(joined.at(end - 1)))
        --end;
    return joined.mid(start, end - start);
}

} // namespace

std::optional<std::int64_t> parseIndex(const QString& text) {
    qsizetype at = 0;
    bool negative = false;
    if (at < text.size() && (text.at(at) == QLatin1Char('+') || text.at(at) == QLatin1Char('-'))) {
        negative = text.at(at) == QLatin1Char('-');
        ++at;
    }
    if (at == text.size())
        return std::nullopt;
    // Accumulate toward the sign so that the lowest value still fits.
    std::int64_t value = 0;
    for (; at < text.size(); ++at) {
        const char16_t unit = text.at(at).unicode();
        if (unit < u'0' || unit > u'9')
            return std::nullopt;
        const int digit = unit - u'0';
        if (negative ? value < (std::numeric_limits<std::int64_t>::min() + digit) / 10
                     : value > (std::numeric_limits<std::int64_t>::max() - digit) / 10)
            return std::nullopt;
        value = value * 10 + (negative ? -digit : digit);
    }
    return value;
}

std::optional<std::int64_t> optionIndex(double number) {
    // 2^63 is exact as a double; everything in [-2^63, 2^63) truncates into range.
    constexpr double limit = 9223372036854775808.0;
    if (!std::isfinite(number) || number < -limit || number >= limit)
        return std::nullopt;
    return static_cast<std::int64_t>(std::trunc(number));
}

std::optional<bool> checkQuizAnswer(const Quiz& quiz, const QStringList& parts) {
    switch (quiz.kind) {
    case Quiz::Kind::choice: {
        const auto* number = std::get_if<double>(&quiz.answer);
        if (!number)
            return std::nullopt;
        if (parts.isEmpty())
            return false;
        const auto picked = parseIndex(parts.front());
        const auto right = optionIndex(*number);
        return picked && right && *picked == *right;
    }
    case Quiz::Kind::cloze: {
        const auto* say = std::get_if<std::string>(&quiz.answer);
        if (!say)
            return std::nullopt;
        return !parts.isEmpty() && normalized(parts.front()) == normalized(QString::fromStdString(*say));
    }
    case Quiz::Kind::order: {
        const auto* list = std::get_if<std::vector<std::string>>(&quiz.answer);
        if (!list)
            return std::nullopt;
        if (std::ssize(*list) != parts.size())
            return false;
        for (qsizetype i = 0; i < parts.size(); ++i)
            if (parts[i] != QString::fromStdString((*list)[i]))
                return false;
        return true;
    }
    case Quiz::Kind::translate:
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<QString> answerText(const Quiz& quiz) {
    if (const auto* number = std::get_if<double>(&quiz.answer)) {
        const QStringList list = options(quiz);
        const auto index = optionIndex(*number);
        if (!index || *index < 0 || *index >= list.size())
            return std::nullopt;
        return list[static_cast<qsizetype>(*index)];
    }
    if (const auto* say = std::get_if<std::string>(&quiz.answer)) {
        const QString answer = QString::fromStdString(*say);
        static const QString gap = QStringLiteral("___");
        if (quiz.kind == Quiz::Kind::cloze && quiz.prompt && QString::fromStdString(*quiz.prompt).contains(gap))
            return QString::fromStdString(*quiz.prompt).replace(gap, answer);
        return answer;
    }
    QStringList words;
    for (const std::string& word : std::get<std::vector<std::string>>(quiz.answer))
        words.append(QString::fromStdString(word));
    return words.join(QLatin1Char(' '));
}

} // namespace vesk::quiz

namespace vesk {
namespace {

SayText::Style sayStyle(double size, bool hoverPlay = true, bool wraps = true) {
    SayText::Style style;
    style.size = size;
    style.hoverPlay = hoverPlay;
    style.wraps = wraps;
    return style;
}

QWidget* column(int spacing, Qt::Alignment alignment = Qt::AlignLeft) {
    auto* view = new QWidget;
    contentColumn(view, spacing)->setAlignment(alignment);
    return view;
}

QColor tileBorder(TileState state) {
    switch (state) {
    case TileState::plain:
        return Theme::line();
    case TileState::picked:
        return Theme::accent();
    case TileState::slot:
        return Theme::lineStrong();
    case TileState::ok:
        return Theme::good();
    case TileState::no:
        return Theme::bad();
    }
    return Theme::line();
}

} // namespace

WordTile::WordTile(TileState state, QWidget* content, QWidget* parent) : QWidget(parent), state_(state) {
    auto* box = new QHBoxLayout(this);
    box->setContentsMargins(8, 4, 8, 4);
    box->addWidget(content);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
}

void WordTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const std::optional<QColor> fill = state_ == TileState::plain ? std::optional(Theme::card()) : tile::fill(state_);
    QPen pen(tileBorder(state_), 1);
    if (state_ == TileState::slot) {
        pen.setStyle(Qt::CustomDashLine);
        pen.setDashPattern({3, 3});
    }
    painter.setPen(pen);
    painter.setBrush(fill ? QBrush(*fill) : QBrush(Qt::NoBrush));
    painter.drawRoundedRect(bounds, 3, 3);
}

FaceButton::FaceButton(QWidget* face, QWidget* parent) : QAbstractButton(parent) {
    auto* box = new QHBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(face);
    face->setAttribute(Qt::WA_TransparentForMouseEvents);
    setCursor(Qt::PointingHandCursor);
}

QSize FaceButton::sizeHint() const {
    return layout()->sizeHint();
}

const GivenAnswer* storedAnswer(const ComponentContext& context, const QuizKey& key) {
    if (!context.chat)
        return nullptr;
    const auto& answers = context.chat->quizAnswers();
    const auto it = answers.find(key);
    return it == answers.end() ? nullptr : &it->second;
}

AnswerState answerState(const GivenAnswer* stored) {
    if (!stored)
        return AnswerState::unanswered;
    return stored->result ? AnswerState::answered : AnswerState::pending;
}

QuizView::QuizView(AppModel& app, Quiz quiz, ComponentContext context, QuizKey key, ResolverRefs* refs,
                   QWidget* parent)
    : QWidget(parent), app_(app), quiz_(std::move(quiz)), context_(std::move(context)), key_(std::move(key)),
      refs_(refs) {
    shellHost(*this);
    if (context_.chat) {
        connect(context_.chat, &ChatModel::quizAnswersChanged, this, &QuizView::rebuild);
        connect(context_.chat, &ChatModel::runningChanged, this, &QuizView::rebuild);
    }
    setQuiz(quiz_);
}

void QuizView::setQuiz(Quiz quiz) {
    quiz_ = std::move(quiz);
    options_.clear();
    if (quiz_.options)
        for (const std::string& option : *quiz_.options)
            options_.append(QString::fromStdString(option));
    placed_.removeIf([this](int option) { return option >= options_.size(); });
    rebuild();
}

void QuizView::rebuild() {
    const GivenAnswer* stored = storedAnswer(context_, key_);
    const AnswerState state = answerState(stored);
    const bool running = context_.chat && context_.chat->running();
    const bool open = !stored && !running;

    auto* content = column(12);
    content->layout()->addWidget(new NoteText(app_, context_, refs_, QString::fromStdString(quiz_.ask),
                                              QStringLiteral("ask"), Theme::nsInk()));
    switch (quiz_.kind) {
    case Quiz::Kind::choice:
        content->layout()->addWidget(choiceBody(stored, open));
        break;
    case Quiz::Kind::cloze:
    case Quiz::Kind::translate:
        content->layout()->addWidget(clozeOrTranslateBody(stored));
        break;
    case Quiz::Kind::order:
        content->layout()->addWidget(orderBody(stored, open));
        break;
    }
    std::optional<ComponentShell::Main> main;
    if (state == AnswerState::answered) {
        content->layout()->addWidget(verdictRow(*stored));
        content->layout()->addWidget(new NoteText(app_, context_, refs_, QString::fromStdString(quiz_.explain),
                                                  QStringLiteral("explain"), Theme::nsInkSecondary()));
        if (const auto text = quiz::answerText(quiz_))
            main = ComponentShell::Main{*text};
    }
    auto* header = new ComponentHeader(app_, refs_, QStringLiteral("Quiz"));
    swapShell(*this, shell_, widgetShell(app_, ComponentProps(quiz_), context_, main, header, content));
}

QWidget* QuizView::choiceBody(const GivenAnswer* stored, bool open) {
    auto* body = column(2);
    const std::optional<std::int64_t> picked =
        stored && !stored->parts.isEmpty() ? quiz::parseIndex(stored->parts.front()) : std::nullopt;
    std::optional<std::int64_t> right;
    if (const auto* number = std::get_if<double>(&quiz_.answer))
        right = quiz::optionIndex(*number);
    else if (stored && stored->result && stored->result->answer)
        right = *stored->result->answer;
    for (int i = 0; i < options_.size(); ++i) {
        if (answerState(stored) == AnswerState::answered) {
            TileState state = TileState::plain;
            if (right && *right == i)
                state = TileState::ok;
            else if (picked == i && stored->result->correct == false)
                state = TileState::no;
            auto* say = new SayText(app_, context_, refs_, options_[i], QStringLiteral("option%1").arg(i), sayStyle(17));
            body->layout()->addWidget(new OptionRow(i, state, false, say));
            continue;
        }
        auto* row = new OptionRow(i, picked == i ? TileState::picked : TileState::plain, open,
                                  plainLabel(options_[i], Theme::readingFont(17), Theme::ink()));
        auto* button = new FaceButton(row);
        button->setObjectName(QStringLiteral("option%1").arg(i));
        button->setEnabled(open);
        connect(button, &QAbstractButton::clicked, this, [this, i] { pickOption(i); });
        body->layout()->addWidget(button);
    }
    return body;
}

QWidget* QuizView::clozeOrTranslateBody(const GivenAnswer* stored) {
    auto* body = column(8);
    const bool cloze = quiz_.kind == Quiz::Kind::cloze;
    if (cloze && quiz_.prompt)
        body->layout()->addWidget(new SayText(app_, context_, refs_, QString::fromStdString(*quiz_.prompt),
                                              QStringLiteral("prompt"), sayStyle(17)));
    if (answerState(stored) == AnswerState::answered) {
        const QString given = stored->parts.isEmpty() ? QString() : stored->parts.front();
        const TileState state = !cloze ? TileState::plain
                                : stored->result->correct == true ? TileState::ok
                                                                  : TileState::no;
        auto* tile = new WordTile(state, new SayText(app_, context_, refs_, given, QStringLiteral("given"), sayStyle(15)));
        tile->setObjectName(QStringLiteral("given"));
        body->layout()->addWidget(tile);
    } else {
        body->layout()->addWidget(textRow(cloze ? QStringLiteral("The missing words") : QStringLiteral("Your translation"),
                                          !stored && !(context_.chat && context_.chat->running())));
    }
    return body;
}

QWidget* QuizView::textRow(const QString& placeholder, bool open) {
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    auto* field = new QLineEdit(typed_);
    field->setObjectName(QStringLiteral("field"));
    field->setPlaceholderText(placeholder);
    field->setFont(Theme::readingFont(15));
    field->setFrame(false);
    field->setTextMargins(12, 8, 12, 8);
    field->setStyleSheet(QStringLiteral("QLineEdit{background:%1;border-radius:5px;}").arg(Theme::fill().name()));
    auto* send = new QPushButton(quiz_.kind == Quiz::Kind::translate ? QStringLiteral("Send") : QStringLiteral("Check"));
    send->setObjectName(QStringLiteral("send"));
    const auto refresh = [this, send, open] { send->setEnabled(open && !typed_.trimmed().isEmpty()); };
    connect(field, &QLineEdit::textEdited, this, [this, refresh](const QString& text) {
        typed_ = text;
        refresh();
    });
    connect(field, &QLineEdit::returnPressed, this, &QuizView::submitText);
    connect(send, &QPushButton::clicked, this, &QuizView::submitText);
    refresh();
    line->addWidget(field, 1);
    line->addWidget(send);
    return row;
}

QWidget* QuizView::orderBody(const GivenAnswer* stored, bool open) {
    auto* body = column(8);
    if (answerState(stored) == AnswerState::answered) {
        auto* flow = new FlowLayout(8, 8);
        const auto* list = std::get_if<std::vector<std::string>>(&quiz_.answer);
        for (int i = 0; i < stored->parts.size(); ++i) {
            const bool ok = list && i < std::ssize(*list) && QString::fromStdString((*list)[i]) == stored->parts[i];
            auto* tile = new WordTile(ok ? TileState::ok : TileState::no,
                                      new SayText(app_, context_, refs_, stored->parts[i],
                                                  QStringLiteral("placed%1").arg(i), sayStyle(15, false, false)));
            tile->setObjectName(QStringLiteral("placed%1").arg(i));
            flow->addWidget(tile);
        }
        static_cast<QVBoxLayout*>(body->layout())->addLayout(flow);
        return body;
    }
    const auto wordButton = [this, enabled = !stored && !(context_.chat && context_.chat->running())](int option) {
        auto* button = new FaceButton(
            new WordTile(TileState::plain, plainLabel(options_[option], Theme::readingFont(15), Theme::ink())));
        button->setEnabled(enabled);
        return button;
    };
    auto* line = new FlowLayout(8, 8);
    for (int p = 0; p < placed_.size(); ++p) {
        auto* button = wordButton(placed_[p]);
        button->setObjectName(QStringLiteral("line%1").arg(p));
        connect(button, &QAbstractButton::clicked, this, [this, p] { unplace(p); });
        line->addWidget(button);
    }
    for (qsizetype k = placed_.size(); k < options_.size(); ++k) {
        auto* blank = plainLabel(QStringLiteral(" "), Theme::readingFont(15), Theme::ink());
        blank->setMinimumWidth(48);
        auto* slot = new WordTile(TileState::slot, blank);
        slot->setObjectName(QStringLiteral("slot"));
        line->addWidget(slot);
    }
    auto* bank = new FlowLayout(8, 8);
    for (int j = 0; j < options_.size(); ++j) {
        if (placed_.contains(j))
            continue;
        auto* button = wordButton(j);
        button->setObjectName(QStringLiteral("bank%1").arg(j));
        connect(button, &QAbstractButton::clicked, this, [this, j] { place(j); });
        bank->addWidget(button);
    }
    auto* checkRow = new QHBoxLayout;
    checkRow->addStretch();
    auto* check = new QPushButton(QStringLiteral("Check"));
    check->setObjectName(QStringLiteral("send"));
    check->setEnabled(open && !options_.isEmpty() && placed_.size() == options_.size());
    connect(check, &QPushButton::clicked, this, &QuizView::checkOrder);
    checkRow->addWidget(check);
    auto* stack = static_cast<QVBoxLayout*>(body->layout());
    stack->addLayout(line);
    stack->addLayout(bank);
    stack->addLayout(checkRow);
    return body;
}

QWidget* QuizView::verdictRow(const GivenAnswer& stored) {
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("verdict"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    const std::optional<bool> correct = stored.result->correct;
    bool showAnswer = false;
    if (correct == true) {
        line->addWidget(plainLabel(QStringLiteral("Right"), Theme::font(12, QFont::DemiBold), Theme::good()));
    } else if (correct == false) {
        line->addWidget(plainLabel(QStringLiteral("Not quite"), Theme::font(12, QFont::DemiBold), Theme::bad()));
        showAnswer = quiz_.kind != Quiz::Kind::choice;
    } else {
        line->addWidget(plainLabel(QStringLiteral("The tutor checks it below. One answer:"), Theme::font(12),
                                   Theme::inkSecondary()));
        showAnswer = true;
    }
    if (const auto text = quiz::answerText(quiz_); showAnswer && text)
        line->addWidget(new SayText(app_, context_, refs_, *text, QStringLiteral("right"), sayStyle(15)), 1);
    else
        line->addStretch();
    return row;
}

void QuizView::pickOption(int index) {
    const QString given = QString::number(index);
    submit({given}, given, quiz::checkQuizAnswer(quiz_, {given}));
}

void QuizView::place(int option) {
    if (option < 0 || option >= options_.size() || placed_.contains(option))
        return;
    placed_.append(option);
    rebuild();
}

void QuizView::unplace(int position) {
    if (position < 0 || position >= placed_.size())
        return;
    placed_.removeAt(position);
    rebuild();
}

void QuizView::checkOrder() {
    QStringList parts;
    for (const int j : placed_)
        parts.append(options_[j]);
    const QString given = parts.join(QLatin1Char(' '));
    submit(parts, given, quiz::checkQuizAnswer(quiz_, parts));
}

void QuizView::submitText() {
    const QString text = typed_.trimmed();
    if (text.isEmpty() || storedAnswer(context_, key_) || (context_.chat && context_.chat->running()))
        return;
    submit({text}, text, quiz::checkQuizAnswer(quiz_, {text}));
}

void QuizView::submit(QStringList parts, const QString& given, std::optional<bool> correct) {
    if (!context_.chat)
        return;
    context_.chat->answerQuiz(key_, std::move(parts), given, correct);
}

} // namespace vesk
