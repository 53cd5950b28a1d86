// The learner's side of a turn, the answer to check, and the key of a cached reply.

#include "engine/Markup.h"
#include "engine/Prompt.h"
#include "engine/ValueCoding.h"
#include "platform/Crypto.h"

#include <algorithm>
#include <set>

namespace vesk {
namespace {

std::string decimal(std::int64_t n) {
    return std::to_string(n);
}

std::string bagLine(const CardSummary& card) {
    std::string line = card.id + " " + card.lang + " " + card.kind + " \u00AB" + card.front +
                       "\u00BB = " + card.back + " \u00B7 " +
                       (card.known ? std::string("known") : std::string(rawValue(card.state)));
    if (card.hard)
        line += " \u00B7 hard";
    return line;
}

std::string checkInstruction(const std::optional<bool>& correct) {
    if (!correct)
        return "Check my answer yourself. If it is wrong, show the words in the text that decide it and why "
               "my "
               "answer is wrong, then call suggest_cards with the card for that point, marked hard. If it is "
               "right, say so in one line.";
    if (*correct)
        return "My answer is right. Say in one line which words in the text decide it.";
    return "My answer is wrong. Show the words in the text that decide it and why my answer is wrong, then "
           "call "
           "suggest_cards with the card for that point, marked hard.";
}

// The widget's props as the model saw them, or nothing when they cannot be written.
std::string propsJSON(const ComponentProps& props) {
    try {
        return jsonString(encodeValue(props));
    } catch (const std::exception&) {
        return {};
    }
}

std::string expectedTools(const Harness& harness, const std::vector<std::string>& widgets) {
    std::string out;
    for (const auto& widget : widgets) {
        if (!out.empty())
            out += ", ";
        const auto tool = std::find_if(harness.tools.begin(), harness.tools.end(),
                                       [&](const ToolSpec& spec) { return spec.widget == widget; });
        out += tool != harness.tools.end() ? tool->name : widget;
    }
    return out;
}

} // namespace

std::string answerMarkup(const Answer& answer, const std::vector<std::string>& sentences) {
    std::string out;
    if (const auto* question = std::get_if<Question>(&answer.item)) {
        out += inlineElement("question", "n=\"" + decimal(question->n) + "\"",
                             question->ask + " " + optionList(question->options));
    } else {
        const auto& widget = std::get<AnsweredWidget>(answer.item);
        out += inlineElement(widget.props.widgetName(),
                             markupAttributes({{"message", widget.message}}) + " tag=\"" +
                                 decimal(widget.tag) + "\"",
                             propsJSON(widget.props));
    }
    const char* verdict = !answer.correct ? "null" : *answer.correct ? "true" : "false";
    out += inlineElement("given", std::string("correct=\"") + verdict + "\"", answer.given);
    if (answer.right)
        out += inlineElement("right", "", optionLetter(*answer.right));
    for (const auto& sentence : sentences)
        out += inlineElement("sentence", "", sentence);
    out += checkInstruction(answer.correct) + "\n";
    return out;
}

std::string Prompt::learnerTurn(const Action* action, const TurnStart& start,
                                const std::vector<Selection>& selections, const std::optional<Answer>& answer,
                                const std::string& title, const std::vector<CardSummary>& bag) const {
    std::string out;
    if (!bag.empty()) {
        std::vector<std::string> lines;
        for (const auto& card : bag)
            lines.push_back(bagLine(card));
        out += blockElement("bag", "", lines);
    }

    std::string attributes;
    if (action)
        attributes = markupAttributes({{"action", action->id}});
    else if (start.action)
        attributes = markupAttributes({{"action", *start.action}});
    out += openTag("message", attributes) + "\n";

    if (!answer) {
        std::set<std::string> shownParagraphs;
        for (const auto& selection : selections)
            out += selectionMarkup(shownParagraphs, selection);
        if (action && action->prompt) {
            const Selection* first = selections.empty() ? nullptr : &selections.front();
            out += fillPlaceholders(*action->prompt,
                                    {{"selection", first ? first->text : std::string()},
                                     {"sentence", first ? first->sentence : std::string()},
                                     {"material", title}},
                                    "{", "}") +
                   "\n";
        } else if (start.text) {
            out += *start.text + "\n";
        }
    } else {
        std::vector<std::string> sentences;
        for (const auto& selection : selections)
            sentences.push_back(selection.sentence);
        out += answerMarkup(*answer, sentences);
    }

    if (action && action->expect && !action->expect->empty())
        out += inlineElement("expect", "", expectedTools(harness, *action->expect));
    return out + closeTag("message");
}

std::string Prompt::cacheKey(const std::string& actionID, const Selection& selection,
                             const Material& material) const {
    std::string languages;
    for (const auto& code : material.languages)
        languages += (languages.empty() ? "" : ",") + code;
    std::string goals;
    for (const auto& line : goalLines(material.languages))
        goals += (goals.empty() ? "" : "\n") + line;
    std::set<std::string> freshParagraphs;
    const std::string fields[] = {profile.support,
                                  languages,
                                  material.level.value_or(""),
                                  goals,
                                  actionID,
                                  selectionMarkup(freshParagraphs, selection),
                                  harness.promptVersion};
    std::string joined;
    for (const auto& field : fields) {
        if (&field != &fields[0])
            joined += '\0';
        joined += field;
    }
    return sha256Hex(joined);
}

} // namespace vesk
