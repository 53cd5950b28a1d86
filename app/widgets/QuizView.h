#pragma once
// One quiz of a tutor reply (choice, cloze, order, translate): the learner answers in the chat, the answer
// turn brings the verdict, and the view shows it with the right answer and the tutor's explanation.

#include "chat/ChatEntry.h"
#include "components/ComponentContext.h"
#include "components/TileState.h"
#include "harness/props/Quiz.h"

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

namespace vesk::quiz {

// An option index typed as text: an optional sign and decimal digits only, within 64 bits.
std::optional<std::int64_t> parseIndex(const QString& text);
// A number naming an option, truncated toward zero; nothing when it is not finite or beyond 64 bits.
std::optional<std::int64_t> optionIndex(double number);
// The local verdict of the parts given; nothing when the kind cannot be judged here.
std::optional<bool> checkQuizAnswer(const Quiz& quiz, const QStringList& parts);
// The right answer as text, when there is one to show.
std::optional<QString> answerText(const Quiz& quiz);

} // namespace vesk::quiz

class QLineEdit;
class QPushButton;

namespace vesk {

class AppModel;
class ResolverRefs;

// A word or phrase on a small tile whose look follows a TileState (dashed for an empty slot).
class WordTile final : public QWidget {
    Q_OBJECT

public:
    WordTile(TileState state, QWidget* content, QWidget* parent = nullptr);
    TileState state() const { return state_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TileState state_;
};

// A flat button whose face is a widget (an option row, a word tile).
class FaceButton final : public QAbstractButton {
    Q_OBJECT

public:
    explicit FaceButton(QWidget* face, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {}
};

// The stored answer of a quiz or exam widget in its chat.
enum class AnswerState { unanswered, pending, answered };
const GivenAnswer* storedAnswer(const ComponentContext& context, const QuizKey& key);
AnswerState answerState(const GivenAnswer* stored);

class QuizView final : public QWidget {
    Q_OBJECT

public:
    QuizView(AppModel& app, Quiz quiz, ComponentContext context, QuizKey key, ResolverRefs* refs,
             QWidget* parent = nullptr);

    // New props for the same widget: the typed text stays, placed words that still exist stay.
    void setQuiz(Quiz quiz);
    AnswerState state() const { return answerState(storedAnswer(context_, key_)); }
    const QString& typed() const { return typed_; }
    const QList<int>& placed() const { return placed_; }
    QWidget* shell() const { return shell_; }

    void pickOption(int index);
    void place(int option);
    void unplace(int position);
    void checkOrder();
    void submitText();

private:
    void rebuild();
    void submit(QStringList parts, const QString& given, std::optional<bool> correct);
    QWidget* choiceBody(const GivenAnswer* stored, bool open);
    QWidget* clozeOrTranslateBody(const GivenAnswer* stored);
    QWidget* orderBody(const GivenAnswer* stored, bool open);
    QWidget* verdictRow(const GivenAnswer& stored);
    QWidget* textRow(const QString& placeholder, bool open);

    AppModel& app_;
    Quiz quiz_;
    ComponentContext context_;
    QuizKey key_;
    ResolverRefs* refs_;
    QStringList options_;
    QString typed_;
    QList<int> placed_;
    QPointer<QWidget> shell_;
};

} // namespace vesk
