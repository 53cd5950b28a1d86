// The subject block: what a chat is about, written once per turn and cached by the models.

#include "engine/Markup.h"
#include "engine/Prompt.h"

#include <fmt/format.h>

#include <cmath>
#include <map>
#include <set>

namespace vesk {
namespace {

constexpr std::size_t wholeTextWordLimit = 3000;
constexpr std::int64_t excerptSentences = 40;
const std::string ellipsis = "\u2026";

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0)
            out += separator;
        out += items[i];
    }
    return out;
}

std::string decimal(std::int64_t n) {
    return std::to_string(n);
}

// The outermost elements close without a line feed: the block is one content block of the request.
std::string outerBlock(std::string_view name, std::string_view attributes, std::string_view content) {
    return openTag(name, attributes) + "\n" + std::string(content) + closeTag(name);
}

std::string sentenceLine(const std::vector<MaterialSentence>& sentences, std::size_t position) {
    return decimal(static_cast<std::int64_t>(position) + 1) + " " + sentences[position].text;
}

std::vector<std::string> wholeText(const std::vector<MaterialSentence>& sentences) {
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        lines.push_back(sentenceLine(sentences, i));
        if (sentences[i].paragraphEnd && i + 1 < sentences.size())
            lines.emplace_back();
    }
    return lines;
}

// The first sentence of every passage, and a window around the first sentence of each selection in the
// material (or around the start): 40 sentences shared among the selections.
std::vector<std::string> excerptView(const Material& material, const std::vector<MaterialSentence>& sentences,
                                     const std::vector<Selection>& selections) {
    const auto total = static_cast<std::int64_t>(sentences.size());
    std::set<std::int64_t> kept;
    std::int64_t passageStart = 0;
    for (const auto& passage : material.passages) {
        if (!passage.sentences.empty())
            kept.insert(passageStart);
        passageStart += static_cast<std::int64_t>(passage.sentences.size());
    }
    std::vector<std::int64_t> centres;
    for (const auto& selection : selections)
        if (const auto* place = std::get_if<Selection::MaterialPlace>(&selection.place))
            centres.push_back(place->sentences.lower - 1);
    if (centres.empty())
        centres.push_back(0);
    const auto count = static_cast<std::int64_t>(centres.size());
    const std::int64_t window = count <= excerptSentences ? excerptSentences / count : 1;
    const std::int64_t lead = count <= excerptSentences ? window / 2 : 0;
    for (std::int64_t centre : centres) {
        const std::int64_t start = std::max<std::int64_t>(centre - lead, 0);
        const std::int64_t end = std::min(start + window, total);
        for (std::int64_t position = start; position < end; ++position)
            kept.insert(position);
    }

    std::vector<std::string> lines;
    std::optional<std::int64_t> previous;
    for (std::int64_t position : kept) {
        if (position < 0 || position >= total)
            continue;
        if (previous ? position != *previous + 1 : position != 0)
            lines.push_back(ellipsis);
        else if (previous && sentences[static_cast<std::size_t>(*previous)].paragraphEnd)
            lines.emplace_back();
        lines.push_back(sentenceLine(sentences, static_cast<std::size_t>(position)));
        previous = position;
    }
    if (previous && *previous != total - 1)
        lines.push_back(ellipsis);
    return lines;
}

std::string questionLine(const Question& question) {
    std::string line = "Q" + decimal(question.n) + " " + question.ask + " " + optionList(question.options);
    if (question.answered) {
        const auto& answered = *question.answered;
        const char* verdict = !answered.correct   ? "free text, to check"
                              : *answered.correct ? "right"
                                                  : "wrong";
        line += " \u2014 answered: " + answered.given + " (" + verdict + ")";
    }
    return line;
}

// Runs of sentence numbers nobody has touched yet: "1-2,5-10", or "none".
std::string untouchedRanges(const Material& material, std::int64_t total) {
    std::map<std::string, std::int64_t> firstNumber;
    std::int64_t number = 1;
    for (const auto& passage : material.passages) {
        firstNumber.emplace(passage.id, number);
        number += static_cast<std::int64_t>(passage.sentences.size());
    }
    std::set<std::int64_t> marked;
    for (const auto& touched : material.digest.touched)
        if (auto found = firstNumber.find(touched.passage); found != firstNumber.end())
            marked.insert(found->second + touched.sentence);

    std::vector<std::string> runs;
    for (std::int64_t n = 1; n <= total;) {
        if (marked.contains(n)) {
            ++n;
            continue;
        }
        std::int64_t last = n;
        while (last + 1 <= total && !marked.contains(last + 1))
            ++last;
        runs.push_back(rangeText({n, last}));
        n = last + 1;
    }
    return runs.empty() ? "none" : joined(runs, ",");
}

std::string percent(double fraction) {
    const double value = std::round(fraction * 100);
    if (!std::isfinite(value))
        return "unknown";
    return fmt::format("{:.0f}%", value == 0 ? 0.0 : value);
}

std::string goalsBlock(const std::vector<std::string>& lines) {
    return lines.empty() ? std::string() : blockElement("goals", "", lines);
}

} // namespace

std::string Prompt::materialContext(const Material& material, const std::vector<Selection>& selections,
                                    const std::vector<std::vector<std::string>>& libraryPaths) const {
    const auto sentences = materialSentences(material);
    const auto total = static_cast<std::int64_t>(sentences.size());

    std::vector<MarkupAttribute> attributes = {
        {"id", material.id},
        {"title", material.title},
        {"path", material.path.empty() ? "none" : joined(material.path, " > ")}};
    if (material.source)
        attributes.emplace_back("source", *material.source);
    attributes.emplace_back("languages",
                            material.languages.empty() ? "unknown" : joined(material.languages, ","));
    if (material.level)
        attributes.emplace_back("level", *material.level);
    attributes.emplace_back("image", material.image.value_or("none"));
    attributes.emplace_back("sentences", decimal(total));

    std::string content;
    if (material.path.empty() && !libraryPaths.empty()) {
        std::vector<std::string> lines;
        for (const auto& path : libraryPaths)
            lines.push_back(joined(path, " > "));
        content += blockElement("index", "", lines);
    }
    content += goalsBlock(goalLines(material.languages));

    std::size_t words = 0;
    for (const auto& sentence : sentences)
        words += countWords(sentence.text);
    content += blockElement("text", "",
                            words <= wholeTextWordLimit ? wholeText(sentences)
                                                        : excerptView(material, sentences, selections));

    if (!material.questions.empty()) {
        std::vector<std::string> lines;
        for (const auto& question : material.questions)
            lines.push_back(questionLine(question));
        content += blockElement("questions", "", lines);
    }

    const auto& digest = material.digest;
    content += selfClosingElement(
        "progress",
        fmt::format("touched=\"{}/{}\" untouched=\"{}\" cards=\"{}\" known=\"{}\" progress=\"{}\"",
                    digest.touched.size(), total, untouchedRanges(material, total), digest.cards,
                    digest.known, percent(digest.progress)));
    return outerBlock("material", markupAttributes(attributes), content);
}

std::string Prompt::cardContext(const CardDetail& detail) const {
    const auto& card = detail.card;
    const std::string attributes = markupAttributes({{"id", card.id},
                                                     {"lang", card.lang},
                                                     {"kind", card.kind},
                                                     {"state", std::string(rawValue(card.state))},
                                                     {"seen", decimal(card.seen)},
                                                     {"known", card.known ? "yes" : "no"}});
    std::string content = inlineElement("front", "", card.front) + inlineElement("back", "", card.back);
    if (card.image)
        content += selfClosingElement("image", markupAttributes({{"id", *card.image}}));
    content += goalsBlock(goalLines({card.lang}));
    std::vector<std::string> examples;
    for (std::size_t i = 0; i < detail.examples.size(); ++i)
        examples.push_back(decimal(static_cast<std::int64_t>(i) + 1) + " " + detail.examples[i].say +
                           " \u2014 " + detail.examples[i].material.title);
    content += blockElement("examples", "", examples);
    return outerBlock("card", attributes, content);
}

} // namespace vesk
