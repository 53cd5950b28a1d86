#include "widgets/ExamTaskView.h"

#include "AppModel.h"
#include "Theme.h"
#include "chat/ChatModel.h"
#include "components/ComponentShell.h"
#include "components/NoteText.h"
#include "components/OptionRow.h"
#include "components/RefRuns.h"
#include "components/SayText.h"
#include "harness/ComponentProps.h"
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
        connect(context_.chat, &ChatModel::quizAnswersChanged, this, &ExamTaskView::rebuild);
        connect(context_.chat, &ChatModel::runningChanged, this, &ExamTaskView::rebuild);
    }
    rebuild();
}

void ExamTaskView::setTask(ExamTask props) {
    props_ = std::move(props);
    allowed_ = exam::allowedSeconds(props_.seconds);
    right_ = quiz::optionIndex(props_.answer);
    rebuild();
}

QLabel* ExamTaskView::badge() const {
    return badge_;
}

void ExamTaskView::rebuild() {
    const GivenAnswer* stored = storedAnswer(context_, key_);
    const bool answered = answerState(stored) == AnswerState::answered;
    const bool open = !stored && !(context_.chat && context_.chat->running());
    const bool rightShown = right_ && *right_ >= 0 && *right_ < std::ssize(props_.options);

    auto* header = new QWidget;
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    headerRow->setSpacing(8);
    headerRow->addWidget(new ComponentHeader(
        app_, refs_, QStringLiteral("Exam"),
        makeRefText(app_.selection(), QString::fromStdString(props_.exam), Theme::font(12), Theme::inkMuted(), refs_,
                    false)));
    headerRow->addStretch();
    badge_ = nullptr;
    if (allowed_ && !stored) {
        badge_ = new QLabel;
        badge_->setObjectName(QStringLiteral("countdown"));
        QFont font = Theme::font(10.5, QFont::Medium);
        badge_->setFont(font);
        badge_->setFixedHeight(18);
        headerRow->addWidget(badge_);
    }

    auto* content = new QWidget;
    auto* stack = contentColumn(content, 12);
    auto* passage = new QWidget;
    passage->setObjectName(QStringLiteral("passage"));
    passage->setStyleSheet(QStringLiteral("#passage{background:%1;border-radius:5px;}").arg(Theme::fill().name()));
    auto* passageBox = new QVBoxLayout(passage);
    passageBox->setContentsMargins(12, 12, 12, 12);
    passageBox->addWidget(new SayText(app_, context_, refs_, QString::fromStdString(props_.text),
                                      QStringLiteral("text"), sayStyle(15)));
    stack->addWidget(passage);
    stack->addWidget(new SayText(app_, context_, refs_, QString::fromStdString(props_.ask), QStringLiteral("ask"),
                                 sayStyle(17)));
    auto* options = new QVBoxLayout;
    options->setSpacing(2);
    for (int i = 0; i < std::ssize(props_.options); ++i)
        options->addWidget(optionRow(i, stored, open));
    stack->addLayout(options);
    std::optional<ComponentShell::Main> main;
    if (answered) {
        const bool right = stored->result->correct == true;
        auto* verdict = plainLabel(right ? QStringLiteral("Right") : QStringLiteral("Not quite"),
                                   Theme::font(12, QFont::DemiBold), right ? Theme::good() : Theme::bad());
        verdict->setObjectName(QStringLiteral("verdict"));
        stack->addWidget(verdict);
        stack->addWidget(new NoteText(app_, context_, refs_, QString::fromStdString(props_.explain),
                                      QStringLiteral("explain"), Theme::nsInkSecondary()));
        if (rightShown)
            main = ComponentShell::Main{QString::fromStdString(props_.options[static_cast<std::size_t>(*right_)])};
    }
    swapShell(*this, shell_, widgetShell(app_, ComponentProps(props_), context_, main, header, content));
    ticker_.reset();
    tick();
}

QWidget* ExamTaskView::optionRow(int index, const GivenAnswer* stored, bool open) {
    const QString option = QString::fromStdString(props_.options[static_cast<std::size_t>(index)]);
    const std::optional<std::int64_t> picked =
        stored && !stored->parts.isEmpty() ? quiz::parseIndex(stored->parts.front()) : std::nullopt;
    if (answerState(stored) == AnswerState::answered) {
        const TileState state = right_ == index ? TileState::ok : picked == index ? TileState::no : TileState::plain;
        return new OptionRow(index, state, false,
                             new SayText(app_, context_, refs_, option, QStringLiteral("option%1").arg(index),
                                         sayStyle(17)));
    }
    auto* button = new FaceButton(new OptionRow(index, picked == index ? TileState::picked : TileState::plain, open,
                                                plainLabel(option, Theme::readingFont(17), Theme::ink())));
    button->setObjectName(QStringLiteral("option%1").arg(index));
    button->setEnabled(open);
    connect(button, &QAbstractButton::clicked, this, [this, index] { answer(index); });
    return button;
}

void ExamTaskView::tick() {
    if (!badge_ || !allowed_)
        return;
    const Clock::Duration elapsed = app_.clock().now() - shownAt_;
    const std::int64_t left = exam::secondsLeft(*allowed_, elapsed);
    badge_->setText(exam::timerLabel(left));
    const bool warning = exam::warns(left);
    badge_->setProperty("warning", warning);
    badge_->setStyleSheet(QStringLiteral("QLabel{color:%1;background:%2;border-radius:5px;padding:0 8px;}")
                              .arg((warning ? Theme::bad() : Theme::inkSecondary()).name(),
                                   (warning ? Theme::badSoft() : Theme::fill()).name()));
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
