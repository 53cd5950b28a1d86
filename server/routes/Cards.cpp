#include "routes/Cards.h"

#include "base/ApiError.h"
#include "base/Ids.h"
#include "base/Text.h"
#include "store/RowText.h"

#include <fmt/format.h>
#include <unicode/stsearch.h>
#include <unicode/tblcoll.h>

#include <algorithm>

namespace vesk::server {

namespace {

const char* const noCard = "No card {} in your bag.";

inline constexpr std::int64_t maxOps = 50;

std::string lowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return text;
}

bool ownsImage(Database& db, const std::string& accountId, const std::string& imageId) {
    return db.query("SELECT 1 FROM images WHERE id = ? AND account_id = ?", imageId, accountId).step();
}

// The first match of the front, then of the key, in the example: collation search in the card's language
// (root when it has none), secondary strength: case is ignored, accents count.
std::optional<Span> exampleMark(const std::string& lang, const std::string& say, const std::string& front,
                                const std::string& key) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::forLanguageTag(lang, status);
    if (U_FAILURE(status) || locale.isBogus()) {
        status = U_ZERO_ERROR;
        locale = icu::Locale::getRoot();
    }
    icu::UnicodeString text = toUnicode(say);
    for (const std::string* needle : {&front, &key}) {
        icu::UnicodeString pattern = toUnicode(*needle);
        if (pattern.isEmpty())
            continue;
        status = U_ZERO_ERROR;
        icu::StringSearch search(pattern, text, locale, nullptr, status);
        if (U_FAILURE(status))
            continue;
        search.getCollator()->setStrength(icu::Collator::SECONDARY);
        search.reset();
        std::int32_t at = search.first(status);
        if (U_SUCCESS(status) && at != USEARCH_DONE)
            return Span{at, at + search.getMatchedLength()};
    }
    return std::nullopt;
}

struct Example {
    std::string say;
    std::optional<bool> hard;
};

// Adds the example to the card once per (card, say, material); a repeat only updates its hard mark.
void addExample(Call& call, const std::string& cardId, const Example& example,
                const std::optional<std::string>& materialId) {
    if (example.say.empty() || !materialId)
        return;
    auto existing = call.db.query("SELECT id FROM examples WHERE card_id = ? AND say = ? AND material_id = ?",
                                  cardId, example.say, *materialId);
    if (existing.step()) {
        if (example.hard)
            call.db.query("UPDATE examples SET hard = ? WHERE id = ?", *example.hard, existing.text(0)).run();
        return;
    }
    auto card = call.db.query("SELECT lang, front, key FROM cards WHERE id = ?", cardId);
    card.step();
    auto mark = exampleMark(card.text(0), example.say, card.text(1), card.text(2));
    call.db
        .query("INSERT INTO examples (id, card_id, say, mark_start, mark_end, material_id, hard, at) "
               "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
               newId('x'), cardId, example.say,
               mark ? std::optional<std::int64_t>(mark->start) : std::nullopt,
               mark ? std::optional<std::int64_t>(mark->end) : std::nullopt, *materialId,
               example.hard.value_or(false), call.now)
        .run();
}

std::string checkedText(const Fields& op, const char* key, std::int64_t maxUnits, bool mayBeEmpty) {
    std::string value = trim(op.requiredString(key));
    std::int64_t units = utf16Length(value);
    if (!mayBeEmpty && units == 0)
        throw ApiError::invalid(fmt::format("{}: must not be empty.", op.path(key)));
    if (units > maxUnits)
        throw ApiError::tooLong(
            fmt::format("{}: the text is longer than {} characters.", op.path(key), maxUnits));
    return value;
}

std::optional<std::string> checkedImage(Call& call, const Fields& op) {
    auto image = op.optionalString("image");
    if (image && !ownsImage(call.db, call.account(), *image))
        throw ApiError(422, "unknown_image",
                       fmt::format("{}: no picture {} in your pictures.", op.path("image"), *image));
    return image;
}

struct NewCard {
    std::string lang, key, kind, front, back;
    Example example;
    std::optional<std::string> image;
};

// The checks of an add or offer op (422 for a value that breaks a rule).
NewCard checkedNewCard(Call& call, const Fields& op) {
    NewCard card;
    card.lang = trim(op.requiredString("lang"));
    if (!isLanguageCode(card.lang))
        throw ApiError::invalid(
            fmt::format("{}: \"{}\" is not a language code.", op.path("lang"), card.lang));
    if (utf16Length(card.lang) > 35)
        throw ApiError::tooLong(fmt::format("{}: longer than 35 characters.", op.path("lang")));
    std::string givenKey = op.requiredString("key");
    card.key = cardKey(givenKey);
    if (card.key.empty())
        throw ApiError::invalid(fmt::format("{}: must not be empty.", op.path("key")));
    if (utf16Length(card.key) > 200)
        throw ApiError::tooLong(fmt::format("{}: the key is longer than 200 characters.", op.path("key")));
    card.kind = checkedText(op, "kind", 40, false);
    card.front = checkedText(op, "front", 2000, false);
    card.back = checkedText(op, "back", 2000, false);
    card.example = {checkedText(op, "example", 4000, true), op.optionalBool("hard")};
    card.image = checkedImage(call, op);
    return card;
}

// The op's shape, read before anything is checked or written (400 for the first bad field).
void readOp(const Fields& op) {
    std::string tag = op.requiredTag("op", {"add", "update", "offer"});
    if (tag == "update") {
        op.requiredString("id");
        op.requiredString("example");
    } else {
        for (const char* key : {"lang", "kind", "key", "front", "back", "example"})
            op.requiredString(key);
    }
    op.optionalBool("hard");
    op.optionalString("image");
}

struct Target {
    std::string chatId;
    std::optional<std::string> materialId; // where examples come from
};

// The message of the account, which must be a tutor message, and where its examples come from.
Target tutorMessage(Call& call, const std::string& messageId) {
    auto row = call.db.query("SELECT m.role, c.id, c.material_id, c.card_id FROM messages m "
                             "JOIN chats c ON c.id = m.chat_id WHERE m.id = ? AND c.account_id = ?",
                             messageId, call.account());
    if (!row.step())
        throw ApiError::notFound(fmt::format("No message {} in your chats.", messageId));
    if (row.text(0) != "tutor")
        throw ApiError(409, "not_a_tutor_message",
                       fmt::format("Message {} is a learner message.", messageId));
    Target target{row.text(1), row.optionalText(2)};
    if (!target.materialId) {
        auto first = call.db.query("SELECT material_id FROM examples WHERE card_id = ? AND material_id IS "
                                   "NOT NULL ORDER BY at, rowid LIMIT 1",
                                   row.text(3));
        if (first.step())
            target.materialId = first.text(0);
    }
    return target;
}

JSONValue suggestedCard(Database& db, const std::string& cardId) {
    auto row = db.query("SELECT kind, front, back, image FROM cards WHERE id = ?", cardId);
    row.step();
    JSONObject card{{"id", cardId}, {"kind", row.text(0)}, {"front", row.text(1)}, {"back", row.text(2)}};
    if (auto image = row.optionalText(3))
        card.set("image", *image);
    return card;
}

std::string insertCard(Call& call, const NewCard& card) {
    std::string id = newId('c'), chat = newId('h');
    std::string fold = foldKey(card.key) + "\n" + foldKey(card.front) + "\n" + foldKey(card.back);
    call.db
        .query("INSERT INTO cards (id, account_id, lang, lang_key, key, kind, front, back, search_fold, "
               "hard, image, "
               "chat_id, state, step, due, seen, created) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'new', "
               "0, ?, 0, ?)",
               id, call.account(), card.lang, lowerAscii(card.lang), card.key, card.kind, card.front,
               card.back, fold, card.example.hard.value_or(false), card.image, chat, call.now, call.now)
        .run();
    call.db.query("INSERT INTO chats (id, account_id, card_id) VALUES (?, ?, ?)", chat, call.account(), id)
        .run();
    return id;
}

void updateCard(Call& call, const std::string& cardId, const Example& example,
                const std::optional<std::string>& image, const std::optional<std::string>& materialId) {
    if (example.hard)
        call.db.query("UPDATE cards SET hard = ? WHERE id = ?", *example.hard, cardId).run();
    if (image)
        call.db.query("UPDATE cards SET image = ? WHERE id = ?", *image, cardId).run();
    addExample(call, cardId, example, materialId);
}

Reply postCards(Call& call) {
    std::string messageId = call.pathId(0, 'g', "No message {} in your chats.");
    Target target = tutorMessage(call, messageId);
    Fields body = call.fields();
    std::vector<Fields> ops = body.requiredObjects("cards");
    for (const auto& op : ops)
        readOp(op);
    if (static_cast<std::int64_t>(ops.size()) > maxOps)
        throw ApiError::invalid(fmt::format("cards: at most {} card operations at once.", maxOps));

    std::vector<std::string> added, updated;
    JSONValue::Array offered;
    for (const auto& op : ops) {
        std::string tag = op.requiredString("op");
        if (tag == "update") {
            std::string id = op.requiredString("id");
            bool owned =
                isId(id, 'c') &&
                call.db.query("SELECT 1 FROM cards WHERE id = ? AND account_id = ?", id, call.account())
                    .step();
            if (!owned)
                throw ApiError(422, "unknown_card",
                               fmt::format("{}: no card {} in your bag.", op.path(), id));
            Example example{checkedText(op, "example", 4000, true), op.optionalBool("hard")};
            auto image = checkedImage(call, op);
            updateCard(call, id, example, image, target.materialId);
            if (std::find(updated.begin(), updated.end(), id) == updated.end())
                updated.push_back(id);
            continue;
        }
        NewCard card = checkedNewCard(call, op);
        if (tag == "offer") {
            offered.emplace_back(card.lang + ":" + card.key);
            continue;
        }
        auto existing =
            call.db.query("SELECT id FROM cards WHERE account_id = ? AND lang_key = ? AND key = ?",
                          call.account(), lowerAscii(card.lang), card.key);
        std::string id;
        if (existing.step()) {
            id = existing.text(0);
            updateCard(call, id, card.example, card.image, target.materialId);
        } else {
            id = insertCard(call, card);
            addExample(call, id, card.example, target.materialId);
        }
        if (std::find(added.begin(), added.end(), id) == added.end())
            added.push_back(id);
    }

    JSONValue::Array addedCards;
    for (const auto& id : added) {
        call.db
            .query(
                "INSERT OR IGNORE INTO message_cards (message_id, card_id, ord) "
                "VALUES (?, ?, (SELECT COALESCE(MAX(ord), 0) + 1 FROM message_cards WHERE message_id = ?))",
                messageId, id, messageId)
            .run();
        addedCards.push_back(suggestedCard(call.db, id));
    }
    JSONValue::Array updatedIds(updated.begin(), updated.end());
    return Reply::json(JSONObject{{"added", std::move(addedCards)},
                                  {"updated", std::move(updatedIds)},
                                  {"offered", std::move(offered)}});
}

// "1" or "0"; absent counts as "0".
bool flag(const Query& query, const char* name) {
    auto value = query.get(name);
    if (!value || *value == "0")
        return false;
    if (*value == "1")
        return true;
    throw ApiError::badRequest(fmt::format("{}: expected 0 or 1", name));
}

// What a bag request asks for, checked before the reply starts.
struct BagQuery {
    std::string account;
    Millis now = 0;
    bool dueOnly = false, hardOnly = false;
    std::string q;
    std::optional<std::string> material;
    std::string lang;
};

BagQuery readBagQuery(Call& call) {
    const Query& query = call.query();
    BagQuery bag{call.account(),
                 call.now,
                 flag(query, "due"),
                 flag(query, "hard"),
                 foldKey(query.get("q").value_or("")),
                 query.get("material"),
                 std::string()};
    auto lang = query.get("lang");
    bag.lang = lang ? lowerAscii(trim(*lang)) : std::string();
    if (!bag.lang.empty() && !isLanguageCode(bag.lang))
        throw ApiError::badRequest(fmt::format("lang: \"{}\" is not a language code", bag.lang));
    return bag;
}

// "SELECT <columns> FROM cards c WHERE <the filters q, material and lang> <tail>", the filters' values
// bound.
Statement bagStatement(Database& db, const BagQuery& bag, std::string_view columns, std::string_view tail) {
    // Fixed SQL fragments; every value is bound.
    std::string sql = fmt::format("SELECT {} FROM cards c WHERE c.account_id = ?", columns);
    if (!bag.q.empty())
        sql += " AND instr(c.search_fold, ?) > 0";
    if (bag.material)
        sql += " AND c.id IN (SELECT card_id FROM examples WHERE material_id = ?)";
    if (!bag.lang.empty())
        sql += " AND (c.lang_key = ? OR substr(c.lang_key, 1, ?) = ?)";
    sql += tail;
    auto statement = db.prepare(sql);
    int i = 1;
    statement.bind(i++, bag.account);
    if (!bag.q.empty())
        statement.bind(i++, bag.q);
    if (bag.material)
        statement.bind(i++, *bag.material);
    if (!bag.lang.empty()) {
        statement.bind(i++, bag.lang);
        statement.bind(i++, static_cast<std::int64_t>(bag.lang.size() + 1));
        statement.bind(i++, bag.lang + "-");
    }
    return statement;
}

// The text's key: the account and every filter, each with its length.
std::string bagKey(const BagQuery& bag) {
    auto part = [](std::string_view text) { return fmt::format("{}:{}", text.size(), text); };
    return fmt::format("cards {} {} {} {} {} {}{}", part(bag.account), part(bag.q), bag.material ? 1 : 0,
                       part(bag.material.value_or("")), part(bag.lang), bag.dueOnly ? 1 : 0,
                       bag.hardOnly ? 1 : 0);
}

// The bag's text, and the times it holds for (see getBag).
void writeBag(Database& db, const BagQuery& bag, std::string& out, ReplyCache::Window& window) {
    std::int64_t all = 0, due = 0, hard = 0;
    std::size_t start = out.size();
    auto rows = bagStatement(db, bag, cardColumns, " ORDER BY c.due, c.created, c.rowid");
    while (rows.step()) {
        std::int64_t when = rows.integer(6);
        bool isHard = rows.integer(9) != 0;
        ++all;
        hard += isHard ? 1 : 0;
        if (when <= bag.now) {
            ++due;
            window.from = std::max(window.from, when);
        } else {
            window.until = std::min(window.until, when);
        }
        if ((bag.dueOnly && when > bag.now) || (bag.hardOnly && !isHard))
            continue;
        if (out.size() > start)
            out += ',';
        appendCardSummary(out, rows);
    }
    out.insert(start, fmt::format(R"({{"all":{},"cards":[)", all));
    out += fmt::format(R"(],"due":{},"hard":{}}})", due, hard);
}

// The bag can hold many thousand cards: it is written as its rows are read, and kept until the next
// commit. "all", "due" and "hard" count the cards that pass q, material and lang (due and hard filter the
// list only); they are counted in the same pass that writes the list, and "all", which comes first in
// key order, is put in front of the list once it is known. The text holds while the same cards are due:
// from the latest due time that has come to the earliest one still to come.
Reply getBag(Call& call) {
    BagQuery query = readBagQuery(call);
    auto text = cachedJSON(call.db, *call.service.replies, bagKey(query), query.now,
                           [&query](Database& db, std::string& out, ReplyCache::Window& window) {
                               writeBag(db, query, out, window);
                           });
    return Reply::keptJSON(std::move(text));
}

std::string requireCard(Call& call) {
    std::string id = call.pathId(0, 'c', noCard);
    if (!call.db.query("SELECT 1 FROM cards WHERE id = ? AND account_id = ?", id, call.account()).step())
        throw ApiError::notFound(fmt::format(fmt::runtime(noCard), id));
    return id;
}

Statement cardRow(Call& call, const std::string& id) {
    auto row =
        call.db.query(std::string("SELECT ") + cardColumns + ", c.chat_id FROM cards c WHERE c.id = ?", id);
    row.step();
    return row;
}

Reply getCard(Call& call) {
    std::string id = requireCard(call);
    auto row = cardRow(call, id);
    JSONValue card = cardSummary(row);
    NextDue next = nextDue(cardMemory(row), call.now);
    std::string chat = row.text(15);

    JSONValue::Array examples;
    auto rows = call.db.query("SELECT e.id, e.say, e.mark_start, e.mark_end, e.hard, e.at, m.id, m.title "
                              "FROM examples e JOIN materials m ON m.id = e.material_id "
                              "WHERE e.card_id = ? ORDER BY e.at, e.rowid",
                              id);
    while (rows.step()) {
        JSONObject example{{"id", rows.text(0)},
                           {"say", rows.text(1)},
                           {"hard", rows.integer(4) != 0},
                           {"at", isoTime(rows.integer(5))},
                           {"material", JSONObject{{"id", rows.text(6)}, {"title", rows.text(7)}}}};
        if (!rows.isNull(2) && !rows.isNull(3))
            example.set("mark", JSONValue::Array{JSONValue(rows.integer(2)), JSONValue(rows.integer(3))});
        examples.emplace_back(std::move(example));
    }
    return Reply::json(JSONObject{{"card", std::move(card)},
                                  {"chat", chat},
                                  {"examples", std::move(examples)},
                                  {"next", JSONObject{{"again", isoTime(next.again)},
                                                      {"hard", isoTime(next.hard)},
                                                      {"good", isoTime(next.good)},
                                                      {"easy", isoTime(next.easy)}}}});
}

Reply postReview(Call& call) {
    std::string id = requireCard(call);
    std::int64_t grade = call.fields().requiredInt("grade");
    if (!isGrade(grade))
        throw ApiError::invalid("grade: must be 1, 2, 3 or 4.");
    Memory before;
    {
        auto row = cardRow(call, id);
        before = cardMemory(row);
    }
    Memory after = review(before, static_cast<int>(grade), call.now);
    call.db
        .query(
            "UPDATE cards SET state = ?, step = ?, stability = ?, difficulty = ?, due = ?, last_review = ?, "
            "seen = ? WHERE id = ?",
            std::string(stateName(after.state)), static_cast<std::int64_t>(after.step), after.stability,
            after.difficulty, after.due, after.lastReview, after.seen, id)
        .run();
    call.db
        .query("INSERT INTO reviews (card_id, grade, at, state_before, state_after) VALUES (?, ?, ?, ?, ?)",
               id, grade, call.now, std::string(stateName(before.state)), std::string(stateName(after.state)))
        .run();
    call.db.query("UPDATE accounts SET reviews_total = reviews_total + 1 WHERE id = ?", call.account()).run();
    auto row = cardRow(call, id);
    return Reply::json(JSONObject{{"card", cardSummary(row)}});
}

Reply deleteCard(Call& call) {
    std::string id = requireCard(call);
    // Cascades take its examples, reviews, message links and its chat with the chat's messages.
    call.db.query("DELETE FROM cards WHERE id = ?", id).run();
    return Reply::noContent();
}

} // namespace

Memory cardMemory(const Statement& row) {
    Memory memory;
    memory.state = stateFromName(row.text(7)).value_or(CardState::fresh);
    memory.step = static_cast<int>(row.integer(12));
    memory.stability = row.optionalReal(11);
    memory.difficulty = row.optionalReal(13);
    memory.due = row.integer(6);
    memory.lastReview = row.optionalInteger(14);
    memory.seen = row.integer(8);
    return memory;
}

void appendCardSummary(std::string& out, const Statement& row) {
    auto stability = row.optionalReal(11);
    std::string_view state = row.textView(7);
    bool known = state == "review" && stability && *stability >= 21;
    out += '{';
    appendStringMember(out, "back", row.textView(5));
    appendTimeMember(out, "due", row.integer(6));
    appendStringMember(out, "front", row.textView(4));
    appendBoolMember(out, "hard", row.integer(9) != 0);
    appendStringMember(out, "id", row.textView(0));
    if (!row.isNull(10))
        appendStringMember(out, "image", row.textView(10));
    appendStringMember(out, "key", row.textView(3));
    appendStringMember(out, "kind", row.textView(2));
    appendBoolMember(out, "known", known);
    appendStringMember(out, "lang", row.textView(1));
    appendIntegerMember(out, "seen", row.integer(8));
    appendStringMember(out, "state", row.textView(7));
    out += '}';
}

JSONValue cardSummary(const Statement& row) {
    std::string text;
    appendCardSummary(text, row);
    return JSONValue::parse(text);
}

std::optional<JSONValue> cardSummaryById(Database& db, const std::string& accountId,
                                         const std::string& cardId) {
    auto row =
        db.query(std::string("SELECT ") + cardColumns + " FROM cards c WHERE c.id = ? AND c.account_id = ?",
                 cardId, accountId);
    if (!row.step())
        return std::nullopt;
    return cardSummary(row);
}

JSONValue::Array messageCards(Database& db, const std::string& messageId) {
    JSONValue::Array cards;
    auto rows = db.query("SELECT c.id, c.kind, c.front, c.back, c.image FROM message_cards l "
                         "JOIN cards c ON c.id = l.card_id WHERE l.message_id = ? ORDER BY l.ord",
                         messageId);
    while (rows.step()) {
        JSONObject card{
            {"id", rows.text(0)}, {"kind", rows.text(1)}, {"front", rows.text(2)}, {"back", rows.text(3)}};
        if (auto image = rows.optionalText(4))
            card.set("image", *image);
        cards.emplace_back(std::move(card));
    }
    return cards;
}

void addCardRoutes(Router& router) {
    router.add({"POST", "messages/{}/cards", Access::bearer, Work::write, apiBodyLimit, postCards});
    router.add({"GET", "cards", Access::bearer, Work::own, apiBodyLimit, getBag});
    router.add({"GET", "cards/{}", Access::bearer, Work::read, apiBodyLimit, getCard});
    router.add({"POST", "cards/{}/review", Access::bearer, Work::write, apiBodyLimit, postReview});
    router.add({"DELETE", "cards/{}", Access::bearer, Work::write, apiBodyLimit, deleteCard});
}

} // namespace vesk::server
