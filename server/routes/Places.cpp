#include "routes/Places.h"

#include "base/ApiError.h"
#include "base/Ids.h"
#include "base/Text.h"
#include "platform/ASCII.h"
#include "platform/URL.h"
#include "routes/Materials.h"
#include "routes/Service.h"

#include <fmt/format.h>

namespace vesk::server {

std::optional<std::string> canonicalURL(std::string_view text) {
    if (hasNul(text))
        return std::nullopt;
    const auto url = URL::parse(text);
    if (!url || (url->scheme() != "http" && url->scheme() != "https"))
        return std::nullopt;
    std::string canonical = "url\n" + url->scheme() + "://" + asciiLowercased(url->host());
    if (url->port() && *url->port() != (url->scheme() == "http" ? 80 : 443))
        canonical += ":" + std::to_string(*url->port());
    canonical += url->path();
    if (url->query())
        canonical += "?" + *url->query();
    return canonical;
}

std::string placeText(const PlaceFacts& facts) {
    if (facts.url)
        if (auto canonical = canonicalURL(*facts.url))
            return *canonical;
    if (facts.file && !facts.file->empty())
        return "file\n" + *facts.file;
    if (facts.chat && !facts.chat->empty())
        return facts.app + "\nchat\n" + *facts.chat;
    return facts.app + "\ntitle\n" + facts.title;
}

std::string placeKey(const PlaceFacts& facts) {
    return "pk_" + sha256Hex(placeText(facts)).substr(0, 40);
}

namespace {

PlaceFacts readFacts(const Fields& body) {
    PlaceFacts facts{body.requiredString("app"), body.requiredString("title"), body.optionalString("url"),
                     body.optionalString("file"), body.optionalString("chat")};
    if (isBlank(facts.app))
        throw ApiError::invalid("app: must not be empty.");
    return facts;
}

std::optional<std::string> placeMaterial(Call& call, const std::string& key) {
    auto row =
        call.db.query("SELECT material_id FROM places WHERE account_id = ? AND key = ?", call.account(), key);
    if (!row.step())
        return std::nullopt;
    return row.optionalText(0);
}

Reply resolvePlace(Call& call) {
    Fields body = call.fields();
    PlaceFacts facts = readFacts(body);
    std::string key = placeKey(facts);
    auto material = placeMaterial(call, key);
    return Reply::json(
        JSONObject{{"key", key}, {"material_id", material ? JSONValue(*material) : JSONValue()}});
}

// Where the selection lies in the passage text, in UTF-16 units.
std::optional<Span> findSelection(const icu::UnicodeString& text, const icu::UnicodeString& selection,
                                  std::optional<std::int64_t> start) {
    std::int64_t length = selection.length();
    if (length == 0)
        return std::nullopt;
    if (start && *start >= 0 && *start <= text.length() && *start + length <= text.length() &&
        text.compare(static_cast<std::int32_t>(*start), selection.length(), selection) == 0)
        return Span{static_cast<std::int32_t>(*start), static_cast<std::int32_t>(*start + length)};
    std::int32_t at = text.indexOf(selection);
    if (at >= 0)
        return Span{at, at + selection.length()};
    icu::UnicodeString trimmed = trim(selection);
    if (trimmed.isEmpty())
        return std::nullopt;
    at = text.indexOf(trimmed);
    if (at >= 0)
        return Span{at, at + trimmed.length()};
    return std::nullopt;
}

Reply capture(Call& call) {
    Fields body = call.fields();
    PlaceFacts facts = readFacts(body);
    std::string text = body.requiredString("text");
    body.requiredEnum("via", {"ax", "ocr"});
    auto selection = body.optionalObject("selection");
    std::optional<std::string> selectionText;
    std::optional<std::int64_t> selectionStart;
    if (selection) {
        selectionText = selection->requiredString("text");
        selectionStart = selection->optionalInt("start");
    }

    if (utf16Length(text) > maxMaterialUnits)
        throw ApiError::tooLong(
            fmt::format("text: the text is longer than {} characters.", maxMaterialUnits));
    if (hasNul(text) || (selectionText && hasNul(*selectionText)))
        throw ApiError::invalid("text: the text holds a NUL character.");
    bool fromSelection = false;
    std::string effective = text;
    if (isBlank(text)) {
        if (!selectionText || isBlank(*selectionText))
            throw ApiError::emptyText("text: the text is empty.");
        if (utf16Length(*selectionText) > maxMaterialUnits)
            throw ApiError::tooLong(
                fmt::format("selection.text: the text is longer than {} characters.", maxMaterialUnits));
        effective = *selectionText;
        fromSelection = true;
    }

    std::string key = placeKey(facts);
    auto materialId = placeMaterial(call, key).value_or(std::string());
    if (materialId.empty()) {
        NewMaterial material;
        material.kind = facts.chat ? "chat" : facts.url ? "web" : facts.file ? "file" : "text";
        std::string title = trim(facts.title);
        material.title = title.empty() ? titleFromText(effective) : cutWithEllipsis(title, 200);
        material.source = facts.url ? facts.url : facts.file ? facts.file : facts.chat;
        material.app = facts.app;
        materialId = insertMaterial(call.db, call.account(), material, call.now);
        call.db
            .query("INSERT INTO places (account_id, key, material_id) VALUES (?, ?, ?) "
                   "ON CONFLICT (account_id, key) DO UPDATE SET material_id = excluded.material_id",
                   call.account(), key, materialId)
            .run();
    }

    auto existing =
        call.db.query("SELECT id FROM passages WHERE material_id = ? AND text = ? ORDER BY seq LIMIT 1",
                      materialId, effective);
    std::string passageId =
        existing.step() ? existing.text(0) : appendPassage(call.db, materialId, effective, {});

    JSONObject reply{{"material_id", materialId}, {"passage_id", passageId}};
    if (selectionText) {
        auto passage = toUnicode(effective);
        std::optional<Span> anchor = fromSelection
                                         ? Span{0, passage.length()}
                                         : findSelection(passage, toUnicode(*selectionText), selectionStart);
        if (anchor)
            reply.set("anchor", JSONObject{{"in", "passage"},
                                           {"id", passageId},
                                           {"start", static_cast<std::int64_t>(anchor->start)},
                                           {"end", static_cast<std::int64_t>(anchor->end)}});
    }
    markSeen(call.db, *call.service.seenMarks, materialId, call.now);
    return Reply::json(reply);
}

} // namespace

void addPlaceRoutes(Router& router) {
    router.add({"POST", "places/resolve", Access::bearer, Work::read, apiBodyLimit, resolvePlace});
    router.add({"POST", "places/capture", Access::bearer, Work::write, apiBodyLimit, capture});
}

} // namespace vesk::server
