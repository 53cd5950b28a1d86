#include "engine/Prompt.h"

#include "engine/Markup.h"

#include <algorithm>

namespace vesk {
namespace {

std::string doubleBraces(std::string_view text,
                         const std::vector<std::pair<std::string, std::string>>& values) {
    return fillPlaceholders(text, values, "{{", "}}");
}

} // namespace

std::string Prompt::systemPrompt() const {
    return doubleBraces(harness.systemTemplate, {{"support_language", englishLanguageName(profile.support)}});
}

std::string Prompt::previewSystem() const {
    return doubleBraces(harness.previewSystemTemplate,
                        {{"support_language", englishLanguageName(profile.support)}});
}

std::string Prompt::previewMessage(const std::string& selection, const std::string& sentence,
                                   const std::vector<std::string>& languages) const {
    std::string names;
    for (const auto& code : languages) {
        if (!names.empty())
            names += ", ";
        names += englishLanguageName(code);
    }
    if (languages.empty())
        names = "unknown";
    return doubleBraces(harness.previewMessageTemplate,
                        {{"selection", selection}, {"sentence", sentence}, {"languages", names}});
}

std::vector<std::string> Prompt::goalLines(const std::vector<std::string>& languages) const {
    std::vector<std::string> lines;
    for (const auto& goal : profile.languages) {
        if (!languages.empty() && std::find(languages.begin(), languages.end(), goal.lang) == languages.end())
            continue;
        std::vector<std::string> parts;
        if (goal.level)
            parts.push_back("level " + *goal.level);
        if (goal.exam)
            parts.push_back("exam " + *goal.exam);
        if (parts.empty())
            continue;
        std::string line = goal.lang + ": " + parts[0];
        for (std::size_t i = 1; i < parts.size(); ++i)
            line += ", " + parts[i];
        lines.push_back(std::move(line));
    }
    return lines;
}

} // namespace vesk
