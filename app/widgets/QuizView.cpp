#include "widgets/QuizView.h"

#include "Retire.h"
#include "Theme.h"
#include "components/ComponentShell.h"
#include "components/FlowLayout.h"
#include "components/FocusOrder.h"
#include "components/NoteText.h"
#include "components/OptionButton.h"
#include "components/OptionRow.h"
#include "components/SayText.h"
#include "harness/ComponentProps.h"
#include "state/AppModel.h"
#include "state/ChatModel.h"
#include "widgets/WidgetParts.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTextBlock>
#include <QVBoxLayout>
#include <QtMath>

#include <algorithm>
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
        if (quiz.kind == Quiz::Kind::cloze && quiz.prompt &&
            QString::fromStdString(*quiz.prompt).contains(gap))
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

QString key(std::optional<bool> verdict) {
    return !verdict ? QStringLiteral("none") : *verdict ? QStringLiteral("right") : QStringLiteral("wrong");
}

QString key(TileState state) {
    return QString::number(static_cast<int>(state));
}

std::optional<std::int64_t> pickedOption(const GivenAnswer* stored) {
    return stored && !stored->parts.isEmpty() ? quiz::parseIndex(stored->parts.front()) : std::nullopt;
}

} // namespace

WordTile::WordTile(TileState state, QWidget* content, QWidget* parent) : QWidget(parent), state_(state) {
    auto* box = new QHBoxLayout(this);
    box->setContentsMargins(8, 4, 8, 4);
    box->addWidget(content);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
}

namespace {

constexpr int wordSide = 8;
constexpr int wordEnd = 4;

QFont wordFont() {
    return Theme::readingFont(15);
}

void paintWordTile(QWidget& tile, TileState state) {
    QPainter painter(&tile);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = QRectF(tile.rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const std::optional<QColor> fill =
        state == TileState::plain ? std::optional(Theme::card()) : tile::fill(state);
    QPen pen(tileBorder(state), 1);
    if (state == TileState::slot) {
        pen.setStyle(Qt::CustomDashLine);
        pen.setDashPattern({3, 3});
    }
    painter.setPen(pen);
    painter.setBrush(fill ? QBrush(*fill) : QBrush(Qt::NoBrush));
    painter.drawRoundedRect(bounds, 3, 3);
}

} // namespace

void WordTile::paintEvent(QPaintEvent*) {
    paintWordTile(*this, state_);
}

WordButton::WordButton(const QString& word, QWidget* parent) : QAbstractButton(parent), word_(word) {
    setAccessibleName(word_.simplified());
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize WordButton::sizeHint() const {
    return QFontMetrics(wordFont()).size(0, word_) + QSize(2 * wordSide, 2 * wordEnd);
}

void WordButton::paintEvent(QPaintEvent*) {
    paintWordTile(*this, TileState::plain);
    QPainter painter(this);
    painter.setFont(wordFont());
    painter.setPen(Theme::ink());
    painter.drawText(rect().adjusted(wordSide, wordEnd, -wordSide, -wordEnd),
                     Qt::AlignLeft | Qt::AlignVCenter, word_);
}

QWidget* optionTiles(const QStringList& options, QList<QPointer<OptionButton>>& buttons, QObject* receiver,
                     const std::function<void(int)>& pick) {
    auto* rows = column(2);
    buttons.clear();
    for (int i = 0; i < options.size(); ++i) {
        auto* button = new OptionButton(i, options[i]);
        button->setObjectName(QStringLiteral("option%1").arg(i));
        QObject::connect(button, &QAbstractButton::clicked, receiver, [pick, i] { pick(i); });
        rows->layout()->addWidget(button);
        buttons.append(button);
    }
    return rows;
}

void markOptionTiles(const QList<QPointer<OptionButton>>& buttons, std::optional<std::int64_t> picked,
                     bool open) {
    for (int i = 0; i < buttons.size(); ++i) {
        if (!buttons[i])
            continue;
        buttons[i]->setState(picked == i ? TileState::picked : TileState::plain);
        buttons[i]->setInteractive(open);
        buttons[i]->setEnabled(open);
    }
}

Section::Section(QWidget* parent) : QWidget(parent) {
    contentColumn(this, 0);
    setVisible(false);
}

bool Section::present(const QStringList& key, const std::function<QWidget*()>& make) {
    if (key_ == key)
        return false;
    key_ = key;
    retire(content_);
    content_ = make();
    if (content_) {
        layout()->addWidget(content_);
        content_->show();
    }
    setVisible(content_ != nullptr);
    return true;
}

AnswerField::AnswerField(const QString& placeholder, QWidget* parent) : QTextEdit(parent) {
    setAcceptRichText(false);
    setPlaceholderText(placeholder);
    setAccessibleName(placeholder);
    setFont(Theme::readingFont(15));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTabChangesFocus(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    document()->setDocumentMargin(0);
    // The card under it paints the fill.
    viewport()->setAutoFillBackground(false);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            &AnswerField::fit);
    fit();
}

int AnswerField::shownLines() const {
    int lines = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next())
        lines += block.layout() ? std::max(1, block.layout()->lineCount()) : 1;
    return std::clamp(lines, 1, 3);
}

void AnswerField::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        Q_EMIT submitted();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

// As high as the text's first three visual lines (one when empty).
void AnswerField::fit() {
    qreal bottom = QFontMetricsF(font()).height();
    int seen = 0;
    for (QTextBlock block = document()->begin(); block.isValid() && seen < 3; block = block.next()) {
        const QTextLayout* layout = block.layout();
        const QRectF box = document()->documentLayout()->blockBoundingRect(block);
        for (int i = 0; layout && i < layout->lineCount() && seen < 3; ++i, ++seen)
            bottom = box.top() + layout->lineAt(i).rect().bottom();
    }
    setFixedHeight(qCeil(bottom) + 2 * frameWidth());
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

QBoxLayout* holderOf(QLayout* layout, QWidget* widget) {
    for (int i = 0; layout && i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget() == widget)
            return qobject_cast<QBoxLayout*>(layout);
        if (QBoxLayout* found = holderOf(item->layout(), widget))
            return found;
    }
    return nullptr;
}

void offerMain(ComponentShell& shell, bool shown) {
    if (!shell.playButton())
        return;
    shell.playButton()->setVisible(shown);
    shell.saveButton()->setVisible(shown);
    // Hidden, the group keeps no room either: its leading inset of 4 goes with it.
    if (QBoxLayout* group = holderOf(shell.layout(), shell.playButton()))
        group->setContentsMargins(shown ? 4 : 0, 0, 0, 0);
}

QuizView::QuizView(AppModel& app, Quiz quiz, ComponentContext context, QuizKey key, ResolverRefs* refs,
                   QWidget* parent)
    : QWidget(parent), app_(app), quiz_(std::move(quiz)), context_(std::move(context)), key_(std::move(key)),
      refs_(refs) {
    shellHost(*this);
    if (context_.chat) {
        connect(context_.chat, &ChatModel::quizAnswersChanged, this, &QuizView::refresh);
        connect(context_.chat, &ChatModel::runningChanged, this, &QuizView::refresh);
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
    refresh();
}

bool QuizView::answerable() const {
    return !storedAnswer(context_, key_) && !(context_.chat && context_.chat->running());
}

void QuizView::refresh() {
    const FocusKeeper keeper(*this);
    const GivenAnswer* stored = storedAnswer(context_, key_);
    const bool open = answerable();
    // The shell's Play and Save act on the right answer: another answer needs another shell.
    const std::optional<QString> main = quiz::answerText(quiz_);
    if (!shell_ || shellKind_ != quiz_.kind || shellMain_ != main)
        buildShell(main);
    offerMain(*shell_, answerState(stored) == AnswerState::answered);
    if (const QString ask = QString::fromStdString(quiz_.ask); ask != askShown_) {
        askShown_ = ask;
        ask_->setNote(ask);
    }
    switch (quiz_.kind) {
    case Quiz::Kind::choice:
        showChoice(stored, open);
        break;
    case Quiz::Kind::cloze:
    case Quiz::Kind::translate:
        showText(stored, open);
        break;
    case Quiz::Kind::order:
        showOrder(stored, open);
        break;
    }
    showVerdict(stored);
}

void QuizView::buildShell(const std::optional<QString>& main) {
    retire(shell_);
    auto* content = column(12);
    askShown_ = QString::fromStdString(quiz_.ask);
    ask_ = new NoteText(app_, context_, refs_, askShown_, QStringLiteral("ask"), Theme::nsInk());
    content->layout()->addWidget(ask_);
    auto* body = column(8);
    prompt_ = new Section;
    body_ = new Section;
    body->layout()->addWidget(prompt_);
    body->layout()->addWidget(body_);
    content->layout()->addWidget(body);
    verdict_ = new Section;
    content->layout()->addWidget(verdict_);
    buttons_.clear();
    optionButtons_.clear();
    field_ = nullptr;
    send_ = nullptr;
    auto* header = new ComponentHeader(app_, refs_, QStringLiteral("Quiz"));
    shell_ = widgetShell(app_, ComponentProps(quiz_), context_,
                         main ? std::optional(ComponentShell::Main{*main}) : std::nullopt, header, content);
    shellKind_ = quiz_.kind;
    shellMain_ = main;
    layout()->addWidget(shell_);
    shell_->show();
}

void QuizView::showChoice(const GivenAnswer* stored, bool open) {
    const std::optional<std::int64_t> picked = pickedOption(stored);
    if (answerState(stored) == AnswerState::answered) {
        std::optional<std::int64_t> right;
        if (const auto* number = std::get_if<double>(&quiz_.answer))
            right = quiz::optionIndex(*number);
        else if (stored->result->answer)
            right = *stored->result->answer;
        QList<TileState> states;
        for (int i = 0; i < options_.size(); ++i)
            states.append(right == i                                        ? TileState::ok
                          : picked == i && stored->result->correct == false ? TileState::no
                                                                            : TileState::plain);
        QStringList shown{QStringLiteral("answered")};
        for (int i = 0; i < options_.size(); ++i)
            shown << key(states[i]) << options_[i];
        body_->present(shown, [&] {
            auto* rows = column(2);
            for (int i = 0; i < options_.size(); ++i) {
                auto* say = new SayText(app_, context_, refs_, options_[i], QStringLiteral("option%1").arg(i),
                                        sayStyle(17));
                rows->layout()->addWidget(new OptionRow(i, states[i], say));
            }
            return rows;
        });
        optionButtons_.clear();
        return;
    }
    body_->present(QStringList{QStringLiteral("open")} + options_, [this] {
        return optionTiles(options_, optionButtons_, this, [this](int i) { pickOption(i); });
    });
    markOptionTiles(optionButtons_, picked, open);
}

void QuizView::showText(const GivenAnswer* stored, bool open) {
    const bool cloze = quiz_.kind == Quiz::Kind::cloze;
    const std::optional<QString> prompt =
        cloze && quiz_.prompt ? std::optional(QString::fromStdString(*quiz_.prompt)) : std::nullopt;
    prompt_->present(prompt ? QStringList{*prompt} : QStringList{}, [&]() -> QWidget* {
        return prompt ? new SayText(app_, context_, refs_, *prompt, QStringLiteral("prompt"), sayStyle(17))
                      : nullptr;
    });
    if (answerState(stored) == AnswerState::answered) {
        const QString given = stored->parts.isEmpty() ? QString() : stored->parts.front();
        const TileState state = !cloze                            ? TileState::plain
                                : stored->result->correct == true ? TileState::ok
                                                                  : TileState::no;
        body_->present({QStringLiteral("answered"), key(state), given}, [&] {
            auto* tile = new WordTile(
                state, new SayText(app_, context_, refs_, given, QStringLiteral("given"), sayStyle(15)));
            tile->setObjectName(QStringLiteral("given"));
            auto* holder = column(0);
            holder->layout()->addWidget(tile);
            return holder;
        });
        field_ = nullptr;
        send_ = nullptr;
        return;
    }
    body_->present({QStringLiteral("open")}, [this] { return textRow(); });
    send_->setEnabled(open && !typed_.trimmed().isEmpty());
}

QWidget* QuizView::textRow() {
    const bool translate = quiz_.kind == Quiz::Kind::translate;
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(8);
    auto* card = new FillCard;
    auto* box = new QVBoxLayout(card);
    box->setContentsMargins(12, 8, 12, 8);
    auto* field =
        new AnswerField(translate ? QStringLiteral("Your translation") : QStringLiteral("The missing words"));
    field->setObjectName(QStringLiteral("field"));
    field->setPlainText(typed_);
    field->moveCursor(QTextCursor::End);
    box->addWidget(field);
    auto* send = new QPushButton(translate ? QStringLiteral("Send") : QStringLiteral("Check"));
    send->setObjectName(QStringLiteral("send"));
    connect(field, &QTextEdit::textChanged, this, [this, field, send] {
        typed_ = field->toPlainText();
        send->setEnabled(answerable() && !typed_.trimmed().isEmpty());
    });
    connect(field, &AnswerField::submitted, this, &QuizView::submitText);
    connect(send, &QPushButton::clicked, this, &QuizView::submitText);
    line->addWidget(card, 1, Qt::AlignVCenter);
    line->addWidget(send, 0, Qt::AlignVCenter);
    field_ = field;
    send_ = send;
    return row;
}

void QuizView::showOrder(const GivenAnswer* stored, bool open) {
    if (answerState(stored) == AnswerState::answered) {
        const auto* list = std::get_if<std::vector<std::string>>(&quiz_.answer);
        QList<TileState> states;
        QStringList shown{QStringLiteral("answered")};
        for (int i = 0; i < stored->parts.size(); ++i) {
            const bool ok =
                list && i < std::ssize(*list) && QString::fromStdString((*list)[i]) == stored->parts[i];
            states.append(ok ? TileState::ok : TileState::no);
            shown << key(states.back()) << stored->parts[i];
        }
        body_->present(shown, [&] {
            auto* tiles = new QWidget;
            auto* flow = new FlowLayout(8, 8, tiles);
            for (int i = 0; i < stored->parts.size(); ++i) {
                auto* tile = new WordTile(states[i], new SayText(app_, context_, refs_, stored->parts[i],
                                                                 QStringLiteral("placed%1").arg(i),
                                                                 sayStyle(15, false, false)));
                tile->setObjectName(QStringLiteral("placed%1").arg(i));
                flow->addWidget(tile);
            }
            return tiles;
        });
        buttons_.clear();
        send_ = nullptr;
        return;
    }
    QStringList shown{QStringLiteral("open"), QString::number(options_.size())};
    shown += options_;
    for (const int j : placed_)
        shown << QString::number(j);
    body_->present(shown, [this] { return orderLines(); });
    for (const auto& button : buttons_)
        if (button)
            button->setEnabled(open);
    send_->setEnabled(open && !options_.isEmpty() && placed_.size() == options_.size());
}

QWidget* QuizView::orderLines() {
    auto* body = column(8);
    buttons_.clear();
    const auto wordButton = [this](int option) {
        auto* button = new WordButton(options_[option]);
        buttons_.append(button);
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
        auto* blank = plainLabel(QStringLiteral(" "), wordFont(), Theme::ink());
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
    connect(check, &QPushButton::clicked, this, &QuizView::checkOrder);
    checkRow->addWidget(check);
    auto* stack = static_cast<QVBoxLayout*>(body->layout());
    stack->addLayout(line);
    stack->addLayout(bank);
    stack->addLayout(checkRow);
    send_ = check;
    return body;
}

void QuizView::showVerdict(const GivenAnswer* stored) {
    if (answerState(stored) != AnswerState::answered) {
        verdict_->present({}, [] { return nullptr; });
        return;
    }
    const std::optional<QString> text = quiz::answerText(quiz_);
    const QString explain = QString::fromStdString(quiz_.explain);
    const QStringList shown{key(stored->result->correct), text ? *text : QString(),
                            text ? QStringLiteral("1") : QStringLiteral("0"), explain};
    verdict_->present(shown, [&] {
        auto* part = column(12);
        part->layout()->addWidget(verdictRow(*stored));
        part->layout()->addWidget(
            new NoteText(app_, context_, refs_, explain, QStringLiteral("explain"), Theme::nsInkSecondary()));
        return part;
    });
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
        line->addWidget(
            plainLabel(QStringLiteral("Not quite"), Theme::font(12, QFont::DemiBold), Theme::bad()));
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
    refresh();
}

void QuizView::unplace(int position) {
    if (position < 0 || position >= placed_.size())
        return;
    placed_.removeAt(position);
    refresh();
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
    if (text.isEmpty() || !answerable())
        return;
    submit({text}, text, quiz::checkQuizAnswer(quiz_, {text}));
}

void QuizView::submit(QStringList parts, const QString& given, std::optional<bool> correct) {
    if (!context_.chat)
        return;
    context_.chat->answerQuiz(key_, std::move(parts), given, correct);
}

} // namespace vesk
