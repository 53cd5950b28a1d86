#include "starters/Starters.h"

#include "http/Body.h"

#include <map>
#include <stdexcept>
#include <string>

namespace vesk::server {

namespace {

NewMaterial readStarter(std::string_view lang, std::string_view text) {
    JSONValue value = JSONValue::parse(text);
    Fields file(value);
    NewMaterial material;
    material.kind = "text";
    material.starter = true;
    material.title = file.requiredString("title");
    material.level = file.requiredString("level");
    material.languages = {file.requiredString("lang")};
    material.path = {"Starter texts"};
    material.source = "Vesk starter text";
    for (auto& passage : file.requiredStrings("passages"))
        material.passages.emplace_back(std::move(passage), std::nullopt);
    for (const auto& question : file.requiredObjects("questions")) {
        NewQuestion q{question.requiredString("ask"), question.requiredStrings("options"),
                      question.requiredInt("right")};
        material.questions.push_back(std::move(q));
    }
    if (material.languages.front() != lang || material.passages.size() < 2 || material.questions.size() < 2)
        throw std::logic_error("starter text " + std::string(lang) + " is incomplete");
    return material;
}

} // namespace

const NewMaterial* starterFor(std::string_view lang) {
    static const std::map<std::string, NewMaterial, std::less<>> starters = [] {
        std::map<std::string, NewMaterial, std::less<>> all;
        for (const auto& [code, text] : starterFiles())
            all.emplace(std::string(code), readStarter(code, text));
        return all;
    }();
    auto found = starters.find(lang);
    return found == starters.end() ? nullptr : &found->second;
}

} // namespace vesk::server
