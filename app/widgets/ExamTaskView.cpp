#include "widgets/ExamTaskView.h"

#include "Retire.h"
#include "Theme.h"
#include "components/ComponentShell.h"
#include "components/FocusOrder.h"
#include "components/NoteText.h"
#include "components/OptionButton.h"
#include "components/OptionRow.h"
#include "components/RefRuns.h"
#include "components/SayText.h"
#include "harness/ComponentProps.h"
#include "state/AppModel.h"
#include "state/ChatModel.h"
#include "widgets/QuizView.h"
#include "widgets/WidgetParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace vesk::exam {

std::optional<std::int64_t> allowedSeconds(std::optional<double> seconds) {
    if (!seconds)
        return std::nullopt;
    return quiz::optionIndex(std::round(*seconds));
}

std::int64_t secondsLeft(std::int64_t allowed, std::chrono::milliseconds elapsed) {
    const auto gone = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    // Saturate rather than wrap for allowances near the 64-bit floor.
    if (allowed < std::numeric_limits<std::int64_t>::min() + gone)
        return std::numeric_limits<std::int64_t>::min();
    return allowed - gone;
}

QString timerLabel(std::int64_t left) {
    if (left < 1)
        return QStringLiteral("Time's up");
    return QStringLiteral("%1:%2").arg(left / 60).arg(left % 60, 2, 10, QLatin1Char('0'));
}

} // namespace vesk::exam

namespace vesk {
namespace {

SayText::Style sayStyle(double size) {
    SayText::Style style;
    style.size = size;
    style.hoverPlay = true;
    return style;
}

} // namespace

ExamTaskView::ExamTaskView(AppModel& app, ExamTask props, ComponentContext context, QuizKey key, ResolverRefs* refs,
                           QWidget* parent)
    : QWidget(parent), app_(app), props_(std::move(props)), context_(std::move(context)), key_(std::move(key)),
      refs_(refs), allowed_(exam::allowedSeconds(props_.seconds)), right_(quiz::optionIndex(props_.answer)),
      shownAt_(app.clock().now()) {
    shellHost(*this);
    if (context_.chat) {
        connect(context_.chat, &ChatModel::quizAnswersChanged, this, &ExamTaskView::refresh);
        connect(context_.chat, &ChatModel::runningChanged, this, &ExamTaskView::refresh);
    }
    refresh();
}

void ExamTaskView::setTask(ExamTask props) {
    props_ = std::move(props);
    allowed_ = exam::allowedSeconds(props_.seconds);
    right_ = quiz::optionIndex(props_.answer);
    refresh();
}

QLabel* ExamTaskView::badge() const {
    return badge_ && !badge_->isHidden() ? badge_ : nullptr;
}

void ExamTaskView::refresh() {
    const FocusKeeper keeper(*this);
    const GivenAnswer* stored = storedAnswer(context_, key_);
    const bool open = !stored && !(context_.chat && context_.chat->running());
    const bool rightShown = right_ && *right_ >= 0 && *right_ < std::ssize(props_.options);
    // The shell's Play and Save act on the right option: another one needs another shell.
    const std::optional<QString> main =
        rightShown ? std::optional(QString::fromStdString(props_.options[static_cast<std::size_t>(*right_)]))
                   : std::nullopt;
    if (!shell_ || shellMain_ != main)
        buildShell(main);
    offerMain(*shell_, answerState(stored) == AnswerState::answered);
    const QString exam = QString::fromStdString(props_.exam);
    name_->present({exam}, [&] {
        return new ComponentHeader(
            app_, refs_, QStringLiteral("Exam"),
            makeRefText(app_.selection(), exam, Theme::font(12), Theme::inkMuted(), refs_, false));
    });
    const QString text = QString::fromStdString(props_.text);
    passage_->present({text}, [&] {
        return new SayText(app_, context_, refs_, text, QStringLiteral("text"), sayStyle(15));
    });
    const QString ask = QString::fromStdString(props_.ask);
    ask_->present(
        {ask}, [&] { return new SayText(app_, context_, refs_, ask, QStringLiteral("ask"), sayStyle(17)); });
    showOptions(stored, open);
    showVerdict(stored);

    const bool counting = allowed_ && !stored;
    badge_->setVisible(counting);
    ticker_.reset();
    if (counting)
        tick();
}

void ExamTaskView::buildShell(const std::optional<QString>& main) {
    retire(shell_);
    auto* header = new QWidget;
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(8);
    name_ = new Section;
    headerRow->addWidget(name_);
    headerRow->addStretch(1);
    badge_ = new QLabel;
    badge_->setObjectName(QStringLiteral("countdown"));
    badge_->setFont(Theme::font(10.5, QFont::Medium));
    badge_->setFixedHeight(18);
    badge_->setVisible(false);
    warning_.reset();
    headerRow->addWidget(badge_);

    auto* content = new QWidget;
    auto* stack = contentColumn(content, 12);
    auto* passage = new FillCard;
    passage->setObjectName(QStringLiteral("passage"));
    auto* passageBox = new QVBoxLayout(passage);
    passageBox->setContentsMargins(12, 12, 12, 12);
    passage_ = new Section;
    passageBox->addWidget(passage_, 0, Qt::AlignTop);
    stack->addWidget(passage);
    ask_ = new Section;
    stack->addWidget(ask_);
    options_ = new Section;
    stack->addWidget(options_);
    verdict_ = new Section;
    stack->addWidget(verdict_);
    buttons_.clear();
    shell_ = widgetShell(app_, ComponentProps(props_), context_,
                         main ? std::optional(ComponentShell::Main{*main}) : std::nullopt, header, content);
    shellMain_ = main;
    // The header takes the row's free width, so that the countdown stands at its far end.
    if (QBoxLayout* row = holderOf(shell_->layout(), header))
        row->setAlignment(header, Qt::AlignTop);
    layout()->addWidget(shell_);
    shell_->show();
}

void ExamTaskView::showOptions(const GivenAnswer* stored, bool open) {
    const std::optional<std::int64_t> picked =
        stored && !stored->parts.isEmpty() ? quiz::parseIndex(stored->parts.front()) : std::nullopt;
    QStringList options;
    for (const std::string& option : props_.options)
        options.append(QString::fromStdString(option));
    if (answerState(stored) == AnswerState::answered) {
        QList<TileState> states;
        QStringList shown{QStringLiteral("answered")};
        for (int i = 0; i < options.size(); ++i) {
            states.append(right_ == i ? TileState::ok : picked == i ? TileState::no : TileState::plain);
            shown << QString::number(static_cast<int>(states.back())) << options[i];
        }
        options_->present(shown, [&] {
            auto* rows = new QWidget;
            contentColumn(rows, 2);
            for (int i = 0; i < options.size(); ++i)
                rows->layout()->addWidget(
                    new OptionRow(i, states[i],
                                  new SayText(app_, context_, refs_, options[i],
                                              QStringLiteral("option%1").arg(i), sayStyle(17))));
            return rows;
        });
        buttons_.clear();
        return;
    }
    options_->present(QStringList{QStringLiteral("open")} + options, [&] {
        return optionTiles(options, buttons_, this, [this](int i) { answer(i); });
    });
    markOptionTiles(buttons_, picked, open);
}

void ExamTaskView::showVerdict(const GivenAnswer* stored) {
    if (answerState(stored) != AnswerState::answered) {
        verdict_->present({}, [] { return nullptr; });
        return;
    }
    const bool right = stored->result->correct == true;
    const QString explain = QString::fromStdString(props_.explain);
    verdict_->present({right ? QStringLiteral("right") : QStringLiteral("wrong"), explain}, [&] {
        auto* part = new QWidget;
        auto* stack = contentColumn(part, 12);
        auto* verdict = plainLabel(right ? QStringLiteral("Right") : QStringLiteral("Not quite"),
                                   Theme::font(12, QFont::DemiBold), right ? Theme::good() : Theme::bad());
        verdict->setObjectName(QStringLiteral("verdict"));
        stack->addWidget(verdict);
        stack->addWidget(
            new NoteText(app_, context_, refs_, explain, QStringLiteral("explain"), Theme::nsInkSecondary()));
        return part;
    });
}

void ExamTaskView::tick() {
    if (!allowed_)
        return;
    const Clock::Duration elapsed = app_.clock().now() - shownAt_;
    const std::int64_t left = exam::secondsLeft(*allowed_, elapsed);
    badge_->setText(exam::timerLabel(left));
    const bool warning = exam::warns(left);
    if (warning_ != warning) {
        warning_ = warning;
        badge_->setProperty("warning", warning);
        badge_->setStyleSheet(
            QStringLiteral("QLabel{color:%1;background:%2;border-radius:5px;padding:0 8px;}")
                .arg((warning ? Theme::bad() : Theme::inkSecondary()).name(),
                     (warning ? Theme::badSoft() : Theme::fill()).name()));
    }
    if (left < 1)
        return; // "Time's up" stays
    // The next whole second since the view was shown.
    const auto next = Clock::Duration(1000 - elapsed.count() % 1000);
    ticker_ = app_.clock().after(next, this, [this] { tick(); });
}

void ExamTaskView::answer(int index) {
    if (!context_.chat)
        return;
    const QString given = QString::number(index);
    context_.chat->answerQuiz(key_, {given}, given, right_ == index);
}

} // namespace vesk
