// Profile (with the starter texts it brings) and settings.

#include "base/ApiError.h"
#include "base/Text.h"
#include "routes/Materials.h"
#include "routes/Service.h"
#include "starters/Starters.h"

#include <fmt/format.h>

namespace vesk::server {

namespace {

Reply getProfile(Call& call) {
    auto row =
        call.db.query("SELECT support, voice, goals_json FROM profiles WHERE account_id = ?", call.account());
    if (!row.step())
        throw ApiError(404, "no_profile", "This account has no profile yet.");
    return Reply::json(JSONObject{
        {"support", row.text(0)}, {"voice", row.text(1)}, {"languages", JSONValue::parse(row.text(2))}});
}

std::string languageCode(const std::string& path, const std::string& given) {
    std::string code = trim(given);
    if (!isLanguageCode(code))
        throw ApiError::invalid(fmt::format("{}: \"{}\" is not a language code.", path, code));
    if (utf16Length(code) > 35)
        throw ApiError::tooLong(fmt::format("{}: longer than 35 characters.", path));
    return code;
}

// Starter texts for goal languages this account has not been given yet.
void seedStarters(Call& call, const std::vector<std::string>& languages) {
    for (const auto& lang : languages) {
        std::string primary = primaryLanguage(lang);
        const NewMaterial* starter = starterFor(primary);
        if (!starter)
            continue;
        auto seeded = call.db.query("SELECT 1 FROM starter_seeded WHERE account_id = ? AND lang = ?",
                                    call.account(), primary);
        if (seeded.step())
            continue;
        insertMaterial(call.db, call.account(), *starter, call.now);
        call.db.query("INSERT INTO starter_seeded (account_id, lang) VALUES (?, ?)", call.account(), primary)
            .run();
    }
}

Reply putProfile(Call& call) {
    Fields body = call.fields();
    std::string support = body.requiredString("support");
    std::string voice = body.requiredString("voice");
    auto goals = body.requiredObjects("languages");

    support = languageCode("support", support);
    voice = trimSpacesAndTabs(voice);
    if (voice.empty())
        throw ApiError::invalid("voice: must not be empty.");
    if (goals.size() > 20)
        throw ApiError::invalid("languages: at most 20 goals.");
    JSONValue::Array stored;
    std::vector<std::string> languages;
    for (std::size_t i = 0; i < goals.size(); ++i) {
        const Fields& goal = goals[i];
        std::string lang = languageCode(goal.path("lang"), goal.requiredString("lang"));
        auto level = goal.optionalString("level");
        auto exam = goal.optionalString("exam");
        for (const auto& other : languages)
            if (sameLanguage(other, lang))
                throw ApiError::invalid(fmt::format("{}: one goal per language.", goal.path("lang")));
        languages.push_back(lang);
        JSONObject kept{{"lang", lang}};
        if (level && !trim(*level).empty())
            kept.set("level", trim(*level));
        if (exam && !trim(*exam).empty())
            kept.set("exam", trim(*exam));
        stored.emplace_back(std::move(kept));
    }
    JSONValue profile = JSONObject{{"support", support}, {"voice", voice}, {"languages", std::move(stored)}};
    call.db
        .query("INSERT INTO profiles (account_id, support, voice, goals_json) VALUES (?, ?, ?, ?) "
               "ON CONFLICT (account_id) DO UPDATE SET support = excluded.support, voice = excluded.voice, "
               "goals_json = excluded.goals_json",
               call.account(), support, voice, writeJSON(*profile.member("languages")))
        .run();
    if (call.service.config.starters)
        seedStarters(call, languages);
    return Reply::json(profile);
}

Reply getSettings(Call& call) {
    auto row = call.db.query("SELECT ignore_json FROM settings WHERE account_id = ?", call.account());
    JSONValue ignore = row.step() ? JSONValue::parse(row.text(0)) : JSONValue(JSONValue::Array{});
    return Reply::json(JSONObject{{"ignore", std::move(ignore)}});
}

Reply putSettings(Call& call) {
    Fields body = call.fields();
    auto given = body.requiredStrings("ignore");
    if (given.size() > 500)
        throw ApiError::invalid("ignore: at most 500 entries.");
    JSONValue::Array ignore;
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < given.size(); ++i) {
        std::string entry = trim(given[i]);
        if (entry.empty() || std::find(kept.begin(), kept.end(), entry) != kept.end())
            continue;
        if (utf16Length(entry) > 253)
            throw ApiError::tooLong(fmt::format("ignore[{}]: longer than 253 characters.", i));
        kept.push_back(entry);
        ignore.emplace_back(std::move(entry));
    }
    JSONValue list(std::move(ignore));
    call.db
        .query("INSERT INTO settings (account_id, ignore_json) VALUES (?, ?) "
               "ON CONFLICT (account_id) DO UPDATE SET ignore_json = excluded.ignore_json",
               call.account(), writeJSON(list))
        .run();
    return Reply::json(JSONObject{{"ignore", std::move(list)}});
}

} // namespace

void addProfileRoutes(Router& router) {
    router.add({"GET", "profile", Access::bearer, Work::read, apiBodyLimit, getProfile});
    router.add({"PUT", "profile", Access::bearer, Work::write, apiBodyLimit, putProfile});
    router.add({"GET", "settings", Access::bearer, Work::read, apiBodyLimit, getSettings});
    router.add({"PUT", "settings", Access::bearer, Work::write, apiBodyLimit, putSettings});
}

} // namespace vesk::server
