#pragma once
// One quiz of a tutor reply (choice, cloze, order, translate): the learner answers in the chat, the answer
// turn brings the verdict, and the view shows it with the right answer and the tutor's explanation.

#include "components/ComponentContext.h"
#include "components/ComponentShell.h"
#include "components/TileState.h"
#include "harness/props/Quiz.h"
#include "state/ChatEntry.h"

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTextEdit>
#include <cstdint>
#include <functional>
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

class QBoxLayout;
class QLayout;
class QPushButton;

namespace vesk {

class AppModel;
class NoteText;
class OptionButton;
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

// A pressable word of an order quiz: a plain word tile that draws its word, in one widget, so that a turn
// turning it off tells a screen reader one change.
class WordButton final : public QAbstractButton {
    Q_OBJECT

public:
    explicit WordButton(const QString& word, QWidget* parent = nullptr);
    const QString& word() const { return word_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString word_;
};

// A column of pressable option tiles for `options`, their buttons put in `buttons`; a press calls `pick` with
// the option's index.
QWidget* optionTiles(const QStringList& options, QList<QPointer<OptionButton>>& buttons, QObject* receiver,
                     const std::function<void(int)>& pick);
// Marks `picked` among the tiles, all pressable while `open`.
void markOptionTiles(const QList<QPointer<OptionButton>>& buttons, std::optional<std::int64_t> picked,
                     bool open);

// A place in a view whose content is made anew only when what it shows changes (its key); otherwise the
// view updates the content in place, so focus, caret and playback stay.
class Section final : public QWidget {
    Q_OBJECT

public:
    explicit Section(QWidget* parent = nullptr);
    // Shows what `make` builds when `key` differs from the shown one (nullptr: nothing, and the section
    // hides); returns whether it did. The old content is retired.
    bool present(const QStringList& key, const std::function<QWidget*()>& make);

private:
    QPointer<QWidget> content_;
    std::optional<QStringList> key_;
};

// The answer field of a cloze or translate quiz: plain text in the reading font, one line high that grows
// to three as the text wraps (it scrolls beyond); Return submits.
class AnswerField final : public QTextEdit {
    Q_OBJECT

public:
    explicit AnswerField(const QString& placeholder, QWidget* parent = nullptr);
    // Visual lines the field shows now, 1 to 3.
    int shownLines() const;

Q_SIGNALS:
    void submitted();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void fit();
};

// The stored answer of a quiz or exam widget in its chat.
enum class AnswerState { unanswered, pending, answered };
const GivenAnswer* storedAnswer(const ComponentContext& context, const QuizKey& key);
AnswerState answerState(const GivenAnswer* stored);
// Shows the shell's Play and Save only when `shown`: a quiz offers its right answer after the verdict.
void offerMain(ComponentShell& shell, bool shown);
// The box layout in `layout` or below it that holds `widget`.
QBoxLayout* holderOf(QLayout* layout, QWidget* widget);

class QuizView final : public QWidget {
    Q_OBJECT

public:
    QuizView(AppModel& app, Quiz quiz, ComponentContext context, QuizKey key, ResolverRefs* refs,
             QWidget* parent = nullptr);

    // New props for the same widget: what the learner did stays (typed text, placed words that still exist),
    // and so does every part whose content did not change.
    void setQuiz(Quiz quiz);
    AnswerState state() const { return answerState(storedAnswer(context_, key_)); }
    const QString& typed() const { return typed_; }
    const QList<int>& placed() const { return placed_; }
    ComponentShell* shell() const { return shell_; }
    // The answer field while a cloze or translate quiz is open; nullptr otherwise.
    AnswerField* field() const { return field_; }

    void pickOption(int index);
    void place(int option);
    void unplace(int position);
    void checkOrder();
    void submitText();

private:
    // Follows the chat and the props: a new shell only for another kind or right answer, everything else
    // in place.
    void refresh();
    // No answer stored and no turn running.
    bool answerable() const;
    void buildShell(const std::optional<QString>& main);
    void showChoice(const GivenAnswer* stored, bool open);
    void showText(const GivenAnswer* stored, bool open);
    void showOrder(const GivenAnswer* stored, bool open);
    void showVerdict(const GivenAnswer* stored);
    void submit(QStringList parts, const QString& given, std::optional<bool> correct);
    QWidget* textRow();
    QWidget* orderLines();
    QWidget* verdictRow(const GivenAnswer& stored);

    AppModel& app_;
    Quiz quiz_;
    ComponentContext context_;
    QuizKey key_;
    ResolverRefs* refs_;
    QStringList options_;
    QString typed_;
    QList<int> placed_;
    QPointer<ComponentShell> shell_;
    std::optional<QString> shellMain_;
    Quiz::Kind shellKind_ = Quiz::Kind::choice;
    NoteText* ask_ = nullptr;
    QString askShown_;
    Section* prompt_ = nullptr;
    Section* body_ = nullptr;
    Section* verdict_ = nullptr;
    // The open body's controls, updated in place.
    QList<QPointer<OptionButton>> optionButtons_;
    QList<QPointer<WordButton>> buttons_;
    QPointer<AnswerField> field_;
    QPointer<QPushButton> send_;
};

} // namespace vesk
