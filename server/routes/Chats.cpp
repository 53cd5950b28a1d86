#include "routes/Chats.h"

#include "base/ApiError.h"
#include "base/Ids.h"
#include "base/Text.h"
#include "routes/Cards.h"
#include "routes/Materials.h"

#include <fmt/format.h>

#include <algorithm>

namespace vesk::server {

namespace {

const char* const noChat = "No chat {} in your library.";
const char* const noMessage = "No message {} in your chats.";
const char* const interruptedError = "The reply was interrupted.";
constexpr Millis streamingLimit = 15 * 60 * 1000;
constexpr std::size_t historyLimit = 100;
constexpr std::size_t bagLimit = 40;
constexpr std::size_t maxAnchors = 50;
constexpr std::int64_t cacheEntriesPerAccount = 5000;

struct Chat {
    std::string id;
    std::optional<std::string> materialId;
    std::optional<std::string> cardId;
};

Chat requireChat(Call& call) {
    std::string id = call.pathId(0, 'h', noChat);
    auto row = call.db.query("SELECT material_id, card_id FROM chats WHERE id = ? AND account_id = ?", id,
                             call.account());
    if (!row.step())
        throw ApiError::notFound(fmt::format(fmt::runtime(noChat), id));
    return {id, row.optionalText(0), row.optionalText(1)};
}

constexpr const char* messageColumns =
    "id, role, action, anchors_json, text, content_json, status, error, at";

JSONValue messageJSON(Database& db, const Statement& row) {
    std::string id = row.text(0);
    JSONObject message{
        {"id", id}, {"role", row.text(1)}, {"status", row.text(6)}, {"at", isoTime(row.integer(8))}};
    if (auto action = row.optionalText(2))
        message.set("action", *action);
    if (auto anchors = row.optionalText(3))
        message.set("anchors", JSONValue::parse(*anchors));
    if (auto text = row.optionalText(4))
        message.set("text", *text);
    if (auto content = row.optionalText(5))
        message.set("content", JSONValue::parse(*content));
    if (auto error = row.optionalText(7))
        message.set("error", *error);
    auto cards = messageCards(db, id);
    if (!cards.empty())
        message.set("cards", std::move(cards));
    return message;
}

JSONValue messageById(Database& db, const std::string& id) {
    auto row = db.query(std::string("SELECT ") + messageColumns + " FROM messages WHERE id = ?", id);
    row.step();
    return messageJSON(db, row);
}

// Tutor messages still streaming (those older than `olderThan` only, when given) become failed and
// interrupted.
void interruptStreaming(Database& db, const std::string& chatId, std::optional<Millis> startedBefore) {
    db.query("UPDATE messages SET status = 'failed', error = ?, interrupted = 1 "
             "WHERE chat_id = ? AND role = 'tutor' AND status = 'streaming' AND at < ?",
             interruptedError, chatId, startedBefore.value_or(INT64_MAX))
        .run();
}

// ---- reading a TurnStart ----

JSONValue readAnchor(const Fields& anchor) {
    std::string in = anchor.requiredTag("in", {"passage", "message"});
    if (in == "passage")
        return JSONObject{{"in", in},
                          {"id", anchor.requiredString("id")},
                          {"start", anchor.requiredInt("start")},
                          {"end", anchor.requiredInt("end")}};
    return JSONObject{{"in", in},
                      {"id", anchor.requiredString("id")},
                      {"text", anchor.requiredString("text")},
                      {"say", anchor.requiredString("say")}};
}

struct Target {
    std::optional<std::string> question;
    std::optional<std::string> message; // a quiz widget's message (its tag is not used here)
};

// The untagged AnswerTarget: a question target first, then a quiz target.
Target readTarget(const Fields& target) {
    const JSONValue* question = target.find("question");
    if (question && question->isString())
        return {*question->stringValue(), std::nullopt};
    const JSONValue* message = target.find("message");
    const JSONValue* tag = target.find("tag");
    if (message && message->isString() && tag && wholeNumber(*tag))
        return {std::nullopt, *message->stringValue()};
    throw ApiError::badRequest(fmt::format("{}: no case of AnswerTarget matches", target.path()));
}

void checkLength(const std::optional<std::string>& text, const char* key, std::int64_t maxUnits) {
    if (text && utf16Length(*text) > maxUnits)
        throw ApiError::tooLong(fmt::format("{}: the text is longer than {} characters.", key, maxUnits));
}

struct TurnStart {
    std::optional<std::string> action;
    std::optional<JSONValue::Array> anchors;
    std::optional<std::string> text;
    std::optional<Target> target;
    std::optional<std::string> given;
    std::optional<bool> correct;
    std::optional<std::string> cacheKey;
};

TurnStart readTurnStart(Call& call) {
    Fields body = call.fields();
    TurnStart turn;
    turn.action = body.optionalString("action");
    if (auto anchors = body.optionalObjects("anchors")) {
        turn.anchors.emplace();
        for (const auto& anchor : *anchors)
            turn.anchors->push_back(readAnchor(anchor));
    }
    turn.text = body.optionalString("text");
    if (auto target = body.optionalObject("target"))
        turn.target = readTarget(*target);
    turn.given = body.optionalString("given");
    turn.correct = body.optionalBool("correct");
    turn.cacheKey = body.optionalString("cache_key");

    if (turn.anchors && turn.anchors->size() > maxAnchors)
        throw ApiError::invalid(fmt::format("anchors: at most {} anchors.", maxAnchors));
    checkLength(turn.text, "text", maxMaterialUnits);
    checkLength(turn.given, "given", 10000);
    checkLength(turn.cacheKey, "cache_key", 256);
    if (turn.text && hasNul(*turn.text))
        throw ApiError::invalid("text: the text holds a NUL character.");
    return turn;
}

// ---- the turn ----

bool isDecimal(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// The verdict for a question or the echo for a quiz widget; writes a question's answer.
std::optional<JSONValue> answerFor(Call& call, const Chat& chat, const TurnStart& turn) {
    if (turn.action != "answer" || !turn.target)
        return std::nullopt;
    std::string given = turn.given.value_or("");
    if (turn.target->question) {
        const std::string& id = *turn.target->question;
        std::optional<Statement> row;
        if (chat.materialId) {
            row.emplace(call.db.query("SELECT right_index FROM questions WHERE id = ? AND material_id = ?",
                                      id, *chat.materialId));
            if (!row->step())
                row.reset();
        }
        if (!row)
            throw ApiError(422, "unknown_question",
                           fmt::format("target.question: no question {} in this material.", id));
        JSONObject result{{"given", given}};
        if (auto right = row->optionalInteger(0)) {
            // Digits only, compared as text without leading zeros so that no length overflows.
            std::string digits = isDecimal(given)
                                     ? given.substr(std::min(given.find_first_not_of('0'), given.size() - 1))
                                     : std::string();
            bool correct = !digits.empty() && digits == std::to_string(*right);
            result.set("correct", correct);
            result.set("answer", *right);
        } else {
            result.set("correct", nullptr);
        }
        JSONValue answer(std::move(result));
        call.db.query("UPDATE questions SET answered_json = ? WHERE id = ?", writeJSON(answer), id).run();
        return answer;
    }
    const std::string& messageId = *turn.target->message;
    bool known = call.db
                     .query("SELECT 1 FROM messages WHERE id = ? AND chat_id = ? AND role = 'tutor'",
                            messageId, chat.id)
                     .step();
    if (!known)
        throw ApiError(422, "unknown_message",
                       fmt::format("target.message: no tutor message {} in this chat.", messageId));
    return JSONValue(
        JSONObject{{"given", given}, {"correct", turn.correct ? JSONValue(*turn.correct) : JSONValue()}});
}

JSONValue::Array history(Database& db, const std::string& chatId, std::optional<std::size_t> limit) {
    std::string sql =
        std::string("SELECT ") + messageColumns + " FROM messages WHERE chat_id = ? ORDER BY seq DESC";
    if (limit)
        sql += " LIMIT ?";
    auto rows = db.prepare(sql);
    rows.bind(1, chatId);
    if (limit)
        rows.bind(2, static_cast<std::int64_t>(*limit));
    JSONValue::Array messages;
    while (rows.step())
        messages.push_back(messageJSON(db, rows));
    std::reverse(messages.begin(), messages.end());
    return messages;
}

std::vector<std::string> bagLanguages(Call& call, const Chat& chat) {
    std::vector<std::string> languages;
    if (chat.cardId) {
        auto row = call.db.query("SELECT lang FROM cards WHERE id = ?", *chat.cardId);
        if (row.step())
            languages.push_back(row.text(0));
        return languages;
    }
    auto material = call.db.query("SELECT languages_json FROM materials WHERE id = ?", *chat.materialId);
    if (material.step())
        for (JSONValue list = JSONValue::parse(material.text(0)); const auto& lang : *list.arrayValue())
            languages.push_back(*lang.stringValue());
    if (languages.empty()) {
        auto profile = call.db.query("SELECT goals_json FROM profiles WHERE account_id = ?", call.account());
        if (profile.step())
            for (JSONValue list = JSONValue::parse(profile.text(0)); const auto& goal : *list.arrayValue())
                if (auto lang = goal.objectValue()->find("lang"))
                    languages.push_back(*lang->stringValue());
    }
    return languages; // empty: every language
}

JSONValue::Array bag(Call& call, const Chat& chat) {
    std::vector<std::string> languages = bagLanguages(call, chat);
    // Cards with an example from this chat's material first, then the due ones, then by due time and age;
    // in a card's chat the card itself leads.
    auto rows = call.db.query(
        std::string("SELECT ") + cardColumns +
            ", (c.id = ?) AS subject, "
            "EXISTS (SELECT 1 FROM examples e WHERE e.card_id = c.id AND e.material_id = ?) AS here "
            "FROM cards c WHERE c.account_id = ? "
            "ORDER BY subject DESC, here DESC, (c.due <= ?) DESC, c.due, c.created, c.rowid",
        chat.cardId.value_or(""), chat.materialId.value_or(""), call.account(), call.now);
    JSONValue::Array cards;
    while (cards.size() < bagLimit && rows.step()) {
        std::string lang = rows.text(1);
        bool matches = languages.empty() ||
                       std::any_of(languages.begin(), languages.end(),
                                   [&](const std::string& filter) { return languageMatches(lang, filter); });
        if (matches)
            cards.push_back(cardSummary(rows));
    }
    return cards;
}

std::string insertMessage(Database& db, const std::string& chatId, const std::string& role,
                          const TurnStart* learner, const std::string& status, Millis now,
                          const std::optional<std::string>& cacheKey) {
    std::string id = newId('g');
    std::optional<std::string> action, anchors, text;
    if (learner) {
        action = learner->action;
        text = learner->text;
        if (learner->anchors)
            anchors = writeJSON(JSONValue(*learner->anchors));
    }
    db.query(
          "INSERT INTO messages (id, chat_id, seq, role, action, anchors_json, text, status, cache_key, at) "
          "VALUES (?, ?, (SELECT COALESCE(MAX(seq), 0) + 1 FROM messages WHERE chat_id = ?), ?, ?, ?, ?, ?, "
          "?, ?)",
          id, chatId, chatId, role, action, anchors, text, status, cacheKey, now)
        .run();
    return id;
}

// A message anchor names a message of the caller's own chats, like every other id of a request.
void requireAnchoredMessages(Call& call, const TurnStart& turn) {
    if (!turn.anchors)
        return;
    for (const auto& anchor : *turn.anchors) {
        const JSONObject& a = *anchor.objectValue();
        if (*a.find("in")->stringValue() != "message")
            continue;
        const std::string& id = *a.find("id")->stringValue();
        auto row = call.db.query("SELECT 1 FROM messages m JOIN chats c ON c.id = m.chat_id "
                                 "WHERE m.id = ? AND c.account_id = ?",
                                 id, call.account());
        if (!row.step())
            throw ApiError::notFound(fmt::format(fmt::runtime(noMessage), id));
    }
}

Reply postTurn(Call& call) {
    Chat chat = requireChat(call);
    TurnStart turn = readTurnStart(call);
    requireAnchoredMessages(call, turn);

    interruptStreaming(call.db, chat.id, std::nullopt);
    JSONValue::Array earlier = history(call.db, chat.id, historyLimit);
    std::optional<JSONValue> answer = answerFor(call, chat, turn);

    std::string learnerId = insertMessage(call.db, chat.id, "learner", &turn, "done", call.now, std::nullopt);
    std::string tutorId =
        insertMessage(call.db, chat.id, "tutor", nullptr, "streaming", call.now, turn.cacheKey);

    std::optional<JSONValue> cached;
    if (turn.cacheKey) {
        auto row =
            call.db.query("SELECT content_json FROM reply_cache WHERE account_id = ? AND cache_key = ?",
                          call.account(), *turn.cacheKey);
        if (row.step())
            cached = JSONValue::parse(row.text(0));
    }

    if (chat.materialId) {
        if (turn.anchors)
            for (const auto& anchor : *turn.anchors) {
                const JSONObject& a = *anchor.objectValue();
                if (*a.find("in")->stringValue() == "passage")
                    touchSentences(call.db, *chat.materialId, *a.find("id")->stringValue(),
                                   *wholeNumber(*a.find("start")), *wholeNumber(*a.find("end")));
            }
        markSeen(call.db, *call.service.seenMarks, *chat.materialId, call.now);
    }

    JSONObject started{{"learner", messageById(call.db, learnerId)},
                       {"tutor", messageById(call.db, tutorId)},
                       {"history", std::move(earlier)},
                       {"bag", bag(call, chat)}};
    if (answer)
        started.set("answer", std::move(*answer));
    if (cached)
        started.set("cached", std::move(*cached));
    return Reply::json(started);
}

// Written row by row: a chat's history has no bound.
Reply getMessages(Call& call) {
    Chat chat = requireChat(call);
    interruptStreaming(call.db, chat.id, call.now - streamingLimit);
    auto rows = call.db.query(
        std::string("SELECT ") + messageColumns + " FROM messages WHERE chat_id = ? ORDER BY seq", chat.id);
    std::string out = R"({"messages":[)";
    while (rows.step()) {
        if (out.back() != '[')
            out += ',';
        out += writeJSON(messageJSON(call.db, rows));
    }
    out += "]}";
    return Reply::jsonText(std::move(out));
}

// ---- finishing a tutor message ----

JSONValue readPart(const Fields& part) {
    std::string type = part.requiredTag("type", {"text", "tool"});
    if (type == "text")
        return JSONObject{{"type", type}, {"text", part.requiredString("text")}};
    JSONObject tool{{"type", type},
                    {"id", part.requiredString("id")},
                    {"name", part.requiredString("name")},
                    {"input", part.requiredValue("input")},
                    {"result", part.requiredValue("result")}};
    if (auto error = part.optionalBool("error"))
        tool.set("error", *error);
    return tool;
}

JSONValue readContent(const Fields& content) {
    JSONValue::Array parts;
    for (const auto& part : content.requiredObjects("parts"))
        parts.push_back(readPart(part));
    return JSONObject{{"ask", content.requiredString("ask")}, {"parts", std::move(parts)}};
}

Reply putMessage(Call& call) {
    std::string id = call.pathId(0, 'g', noMessage);
    auto row = call.db.query("SELECT m.role, m.status, m.interrupted, m.cache_key FROM messages m "
                             "JOIN chats c ON c.id = m.chat_id WHERE m.id = ? AND c.account_id = ?",
                             id, call.account());
    if (!row.step())
        throw ApiError::notFound(fmt::format(fmt::runtime(noMessage), id));
    if (row.text(0) != "tutor")
        throw ApiError(409, "not_a_tutor_message", fmt::format("Message {} is a learner message.", id));
    if (row.text(1) != "streaming" && row.integer(2) == 0)
        throw ApiError(409, "already_finished", fmt::format("Message {} is already finished.", id));
    auto cacheKey = row.optionalText(3);

    Fields body = call.fields();
    JSONValue content = readContent(body.requiredObject("content"));
    std::string status = body.requiredEnum("status", {"done", "failed"});
    auto error = body.optionalString("error");
    bool cache = body.optionalBool("cache").value_or(false);

    std::string contentJSON = writeJSON(content);
    call.db
        .query("UPDATE messages SET content_json = ?, status = ?, error = ?, interrupted = 0 WHERE id = ?",
               contentJSON, status, error, id)
        .run();
    if (status == "done") {
        call.db
            .query("INSERT INTO monthly_replies (account_id, month, count) VALUES (?, ?, 1) "
                   "ON CONFLICT (account_id, month) DO UPDATE SET count = count + 1",
                   call.account(), utcMonth(call.now))
            .run();
        if (cache && cacheKey) {
            call.db
                .query("INSERT OR REPLACE INTO reply_cache (account_id, cache_key, content_json, stored) "
                       "VALUES (?, ?, ?, ?)",
                       call.account(), *cacheKey, contentJSON, call.now)
                .run();
            call.db
                .query("DELETE FROM reply_cache WHERE account_id = ? AND rowid NOT IN (SELECT rowid FROM "
                       "reply_cache "
                       "WHERE account_id = ? ORDER BY stored DESC, rowid DESC LIMIT ?)",
                       call.account(), call.account(), cacheEntriesPerAccount)
                .run();
        }
    }
    return Reply::json(messageById(call.db, id));
}

} // namespace

void addChatRoutes(Router& router) {
    router.add({"POST", "chats/{}/turns", Access::bearer, Work::write, apiBodyLimit, postTurn});
    router.add({"GET", "chats/{}/messages", Access::bearer, Work::write, apiBodyLimit, getMessages});
    router.add({"PUT", "messages/{}", Access::bearer, Work::write, apiBodyLimit, putMessage});
}

} // namespace vesk::server
