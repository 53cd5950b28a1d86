#include "engine/Answer.h"

#include "harness/Wire.h"
#include "models/ModelFailure.h"

#include <algorithm>

namespace vesk {
namespace {

AnswerCheck questionAnswer(const QuestionTarget& target, const TurnStart& start, const TurnStarted& started,
                           const ChatSubject& subject, std::vector<Selection> selections) {
    const auto* material = std::get_if<Material>(&subject);
    const Question* question = nullptr;
    if (material) {
        const auto found = std::find_if(material->questions.begin(), material->questions.end(),
                                        [&](const Question& q) { return q.id == target.question; });
        if (found != material->questions.end())
            question = &*found;
    }
    if (!question)
        throw ModelFailure("no question " + target.question + " in this chat's material");

    Answer answer{*question, start.given.value_or(""), start.correct, std::nullopt};
    if (started.answer) {
        answer.given = started.answer->given;
        answer.right = started.answer->answer;
        answer.correct = started.answer->correct ? started.answer->correct : start.correct;
    }
    return {std::move(answer), std::move(selections)};
}

const Message* messageWithID(const std::vector<Message>& messages, const std::string& id) {
    const auto found =
        std::find_if(messages.begin(), messages.end(), [&](const Message& m) { return m.id == id; });
    return found == messages.end() ? nullptr : &*found;
}

const ComponentProps* widgetProps(const Message& message, std::int64_t tag, const Harness& harness,
                                  std::vector<ReplyBlock>& blocks) {
    if (!message.content)
        return nullptr;
    blocks = Wire::replyBlocks(*message.content, harness);
    for (const auto& block : blocks)
        if (const auto* widget = std::get_if<WidgetTag>(&block); widget && widget->index == tag)
            return &widget->props;
    return nullptr;
}

AnswerCheck quizAnswer(const QuizTarget& target, const TurnStart& start, const TurnStarted& started,
                       const ChatSubject& subject, std::vector<Selection> selections, const Harness& harness,
                       const HistoryFetch& fetchHistory) {
    const std::vector<Message>* messages = &started.history;
    std::vector<Message> fetched;
    const Message* message = messageWithID(started.history, target.message);
    if (!message) {
        fetched = fetchHistory(subject.chat());
        messages = &fetched;
        message = messageWithID(fetched, target.message);
    }
    std::vector<ReplyBlock> blocks;
    const ComponentProps* props = message ? widgetProps(*message, target.tag, harness, blocks) : nullptr;
    if (!props)
        throw ModelFailure("no widget " + std::to_string(target.tag) + " in message " + target.message);

    if (selections.empty()) {
        // The learner's message that asked for the widget: what it pointed at is what the quiz is about.
        const Message* asked = nullptr;
        for (auto at = messages->begin(); &*at != message; ++at)
            if (at->role == Message::Role::learner)
                asked = &*at;
        if (asked && asked->anchors)
            selections = makeSelections(*asked->anchors, std::get_if<Material>(&subject), *messages, harness);
    }
    const std::optional<bool> correct = started.answer ? started.answer->correct : start.correct;
    Answer answer{AnsweredWidget{target.message, target.tag, *props}, start.given.value_or(""), correct,
                  std::nullopt};
    return {std::move(answer), std::move(selections)};
}

} // namespace

AnswerCheck checkAnswer(const TurnStart& start, const TurnStarted& started, const ChatSubject& subject,
                        std::vector<Selection> selections, const Harness& harness,
                        const HistoryFetch& fetchHistory) {
    if (!start.target)
        throw ModelFailure("an answer needs a target");
    if (const auto* question = std::get_if<QuestionTarget>(&*start.target))
        return questionAnswer(*question, start, started, subject, std::move(selections));
    return quizAnswer(std::get<QuizTarget>(*start.target), start, started, subject, std::move(selections),
                      harness, fetchHistory);
}

} // namespace vesk
