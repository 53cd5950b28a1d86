#pragma once

// An exam question of a material: its number and text, one answer tile per option, and once answered the
// tiles' verdicts and a verdict line. Unanswered, a tile answers through the chat; the tiles are off while
// a turn runs. Texts are selectable under the slots "question:<id>:ask" and "question:<id>:option<i>".

#include "components/TileState.h"

#include "service/Material.h"

#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

class QAbstractButton;
class QLabel;

namespace vesk {

class AppModel;
class ChatModel;
class OptionButton;
class OptionRow;
class SelectableText;

// The tile of option `index` of an answered question: ok for the right option, no for the given wrong one.
TileState answeredTile(const AnswerResult& answered, int index);
// "Right" or "Not quite: …"; nothing while the verdict is unknown.
std::optional<QString> verdictLine(const AnswerResult& answered);

// The question's number with tabular digits: every digit stands centred in a cell as wide as the font's
// widest digit, so numbers of the same length line up whatever their digits. At least 12 wide, text at the
// leading edge.
class QuestionNumber final : public QWidget {
    Q_OBJECT
public:
    static constexpr int frameWidth = 12;

    QuestionNumber(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);
    const QString& text() const { return text_; }
    // The width of one digit cell: the widest advance among 0 to 9.
    static double cellWidth(const QFont& font);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    QColor color_;
};

class QuestionView final : public QWidget {
    Q_OBJECT
public:
    QuestionView(AppModel& app, Question question, ChatModel& chat, QWidget* parent = nullptr);
    ~QuestionView() override;

    const Question& question() const { return question_; }
    SelectableText* askText() const { return ask_; }
    // The states of the option tiles, answered or not.
    std::vector<TileState> tileStates() const;
    // The option tiles of an answered question (none while open).
    const std::vector<OptionRow*>& tiles() const { return tiles_; }
    // The tiles' buttons of an unanswered question (none once answered).
    const std::vector<OptionButton*>& buttons() const { return buttons_; }
    // The verdict line, or nullptr.
    QLabel* verdict() const { return verdict_; }

private:
    SelectableText* partText(const QString& part, const QString& text);

    AppModel& app_;
    Question question_;
    QPointer<ChatModel> chat_;
    SelectableText* ask_ = nullptr;
    std::vector<OptionRow*> tiles_;
    std::vector<OptionButton*> buttons_;
    std::vector<QString> slots_;
    QLabel* verdict_ = nullptr;
};

} // namespace vesk
