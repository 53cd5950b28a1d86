#include "routes/Materials.h"

#include "base/ApiError.h"
#include "base/Ids.h"
#include "http/Router.h"
#include "routes/Service.h"
#include "store/RowText.h"

#include <fmt/format.h>

#include <charconv>
#include <set>
#include <unordered_map>

namespace vesk::server {

namespace {

const char* const noMaterial = "No material {} in your library.";

JSONValue stringList(const std::vector<std::string>& items) {
    JSONValue::Array list;
    for (const auto& item : items)
        list.emplace_back(item);
    return list;
}

std::vector<Span> storedSentences(const std::string& json) {
    std::vector<Span> spans;
    auto value = JSONValue::parse(json);
    for (const auto& pair : *value.arrayValue()) {
        const auto& items = *pair.arrayValue();
        spans.push_back({static_cast<std::int32_t>(*items[0].numberValue()),
                         static_cast<std::int32_t>(*items[1].numberValue())});
    }
    return spans;
}

struct Counts {
    std::int64_t cards = 0, known = 0;
};

// Distinct cards with an example from the material, and how many of them are known.
Counts cardCounts(Database& db, const std::string& materialId) {
    auto row =
        db.query("SELECT COUNT(*), COALESCE(SUM(c.state = 'review' AND c.stability >= 21), 0) FROM cards c "
                 "WHERE c.id IN (SELECT card_id FROM examples WHERE material_id = ?)",
                 materialId);
    row.step();
    return {row.integer(0), row.integer(1)};
}

} // namespace

std::string sentencesJSON(const std::vector<Span>& sentences) {
    std::string out = "[";
    for (std::size_t i = 0; i < sentences.size(); ++i)
        out += fmt::format("{}[{},{}]", i ? "," : "", sentences[i].start, sentences[i].end);
    return out + "]";
}

std::string appendPassage(Database& db, const std::string& materialId, const std::string& text,
                          const std::optional<std::string>& ref) {
    auto last = db.query("SELECT COALESCE(MAX(seq), 0) FROM passages WHERE material_id = ?", materialId);
    last.step();
    std::int64_t seq = last.integer(0) + 1;
    auto sentences = splitSentences(toUnicode(text));
    std::string id = newId('p');
    db.query("INSERT INTO passages (id, material_id, seq, ref, text, sentences_json, sentence_count) "
             "VALUES (?, ?, ?, ?, ?, ?, ?)",
             id, materialId, seq, ref, text, sentencesJSON(sentences),
             static_cast<std::int64_t>(sentences.size()))
        .run();
    db.query("UPDATE materials SET sentence_count = sentence_count + ? WHERE id = ?",
             static_cast<std::int64_t>(sentences.size()), materialId)
        .run();
    return id;
}

std::string insertMaterial(Database& db, const std::string& accountId, const NewMaterial& material,
                           Millis now) {
    std::string id = newId('m'), chat = newId('h');
    db.query("INSERT INTO materials (id, account_id, chat_id, title, kind, path_json, starter, source, app, "
             "languages_json, level, via, created) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
             id, accountId, chat, material.title, material.kind, writeJSON(stringList(material.path)),
             material.starter, material.source, material.app, writeJSON(stringList(material.languages)),
             material.level, material.via, now)
        .run();
    db.query("INSERT INTO chats (id, account_id, material_id) VALUES (?, ?, ?)", chat, accountId, id).run();
    for (const auto& [text, ref] : material.passages)
        appendPassage(db, id, text, ref);
    std::int64_t n = 0;
    for (const auto& question : material.questions)
        db.query("INSERT INTO questions (id, material_id, n, ask, options_json, right_index) VALUES (?, ?, "
                 "?, ?, ?, ?)",
                 newId('q'), id, ++n, question.ask, writeJSON(stringList(question.options)), question.right)
            .run();
    return id;
}

bool ownsMaterial(Database& db, const std::string& accountId, const std::string& materialId) {
    auto row = db.query("SELECT 1 FROM materials WHERE id = ? AND account_id = ?", materialId, accountId);
    return row.step();
}

void markSeen(Database& db, SeenMarks& marks, const std::string& materialId, Millis now) {
    marks.supersede(db, materialId);
    db.query("UPDATE materials SET seen_at = ? WHERE id = ?", now, materialId).run();
}

void touchSentences(Database& db, const std::string& materialId, const std::string& passageId,
                    std::int64_t start, std::int64_t end) {
    auto row = db.query("SELECT text, sentences_json FROM passages WHERE id = ? AND material_id = ?",
                        passageId, materialId);
    if (!row.step())
        return;
    std::int64_t length = utf16Length(row.text(0));
    if (start < 0 || end < start || end > length)
        return;
    auto sentences = storedSentences(row.text(1));
    for (std::size_t i = 0; i < sentences.size(); ++i) {
        const Span& s = sentences[i];
        bool hit = start == end ? (s.start <= start && start < s.end) : (s.start < end && start < s.end);
        if (!hit)
            continue;
        db.query("INSERT OR IGNORE INTO touched (passage_id, sentence) VALUES (?, ?)", passageId,
                 static_cast<std::int64_t>(i))
            .run();
        if (db.changes() > 0)
            db.query("UPDATE materials SET touched_count = touched_count + 1 WHERE id = ?", materialId).run();
    }
}

std::string materialText(Database& db, const std::string& materialId) {
    auto row = db.query("SELECT app, chat_id, image, kind, languages_json, level, path_json, source, title "
                        "FROM materials WHERE id = ?",
                        materialId);
    if (!row.step())
        throw ApiError::notFound(fmt::format(fmt::runtime(noMaterial), materialId));
    // Members in key order; stored JSON columns are canonical text and go in as they are.
    std::string out = "{";
    if (!row.isNull(0))
        appendStringMember(out, "app", row.textView(0));
    appendStringMember(out, "chat", row.textView(1));

    std::string touched = "[";
    std::int64_t touchedCount = 0;
    auto touchedRows =
        db.query("SELECT p.id, t.sentence FROM touched t JOIN passages p ON p.id = t.passage_id "
                 "WHERE p.material_id = ? AND t.sentence < p.sentence_count ORDER BY p.seq, t.sentence",
                 materialId);
    while (touchedRows.step()) {
        touched += touchedCount++ ? ",{" : "{";
        appendStringMember(touched, "passage", touchedRows.textView(0));
        appendIntegerMember(touched, "sentence", touchedRows.integer(1));
        touched += '}';
    }
    touched += ']';
    auto sentences =
        db.query("SELECT COALESCE(SUM(sentence_count), 0) FROM passages WHERE material_id = ?", materialId);
    sentences.step();
    std::int64_t sentenceCount = sentences.integer(0);
    Counts counts = cardCounts(db, materialId);
    appendMember(out, "digest");
    out += '{';
    appendIntegerMember(out, "cards", counts.cards);
    appendIntegerMember(out, "known", counts.known);
    appendMember(out, "progress");
    appendJSONNumber(
        out, sentenceCount ? static_cast<double>(touchedCount) / static_cast<double>(sentenceCount) : 0.0);
    appendMember(out, "touched");
    out += touched;
    out += '}';

    appendStringMember(out, "id", materialId);
    if (!row.isNull(2))
        appendStringMember(out, "image", row.textView(2));
    appendStringMember(out, "kind", row.textView(3));
    appendMember(out, "languages");
    out += row.textView(4);
    if (!row.isNull(5))
        appendStringMember(out, "level", row.textView(5));

    appendMember(out, "passages");
    out += '[';
    auto passageRows = db.query("SELECT id, ref, sentences_json, seq, text FROM passages "
                                "WHERE material_id = ? ORDER BY seq",
                                materialId);
    while (passageRows.step()) {
        out += out.back() == '[' ? "{" : ",{";
        appendStringMember(out, "id", passageRows.textView(0));
        if (!passageRows.isNull(1))
            appendStringMember(out, "ref", passageRows.textView(1));
        appendMember(out, "sentences");
        out += passageRows.textView(2);
        appendIntegerMember(out, "seq", passageRows.integer(3));
        appendStringMember(out, "text", passageRows.textView(4));
        out += '}';
    }
    out += ']';
    appendMember(out, "path");
    out += row.textView(6);

    appendMember(out, "questions");
    out += '[';
    auto questionRows = db.query(
        "SELECT answered_json, ask, id, n, options_json FROM questions WHERE material_id = ? ORDER BY n",
        materialId);
    while (questionRows.step()) {
        out += out.back() == '[' ? "{" : ",{";
        if (!questionRows.isNull(0)) {
            appendMember(out, "answered");
            out += questionRows.textView(0);
        }
        appendStringMember(out, "ask", questionRows.textView(1));
        appendStringMember(out, "id", questionRows.textView(2));
        appendIntegerMember(out, "n", questionRows.integer(3));
        appendMember(out, "options");
        out += questionRows.textView(4);
        out += '}';
    }
    out += ']';
    if (!row.isNull(7))
        appendStringMember(out, "source", row.textView(7));
    appendStringMember(out, "title", row.textView(8));
    out += '}';
    return out;
}

namespace {

Reply materialReply(Database& db, const std::string& materialId) {
    return Reply::jsonText(materialText(db, materialId));
}

std::string requireMaterial(Call& call) {
    std::string id = call.pathId(0, 'm', noMaterial);
    if (!ownsMaterial(call.db, call.account(), id))
        throw ApiError::notFound(fmt::format(fmt::runtime(noMaterial), id));
    return id;
}

// The library is written as text directly, as its rows are read: it is the largest reply a client asks
// for often, so its text is kept until the next commit.
Reply getLibrary(Call& call) {
    call.service.seenMarks->settle(); // the order is by the seen times
    const std::string& account = call.account();
    auto text = cachedJSON(
        call.db, *call.service.replies, "materials " + account, call.now,
        [&account](Database& db, std::string& out, ReplyCache::Window&) {
            // The order is that of the index materials_by_activity: no sort.
            auto rows =
                db.query("SELECT m.id, m.title, m.kind, m.path_json, m.starter, m.source, m.app, "
                         "m.languages_json, m.level, m.image, "
                         "  m.seen_at, m.sentence_count, m.touched_count "
                         "FROM materials m WHERE m.account_id = ? "
                         "ORDER BY MAX(COALESCE(m.seen_at, 0), m.created) DESC, m.created DESC, m.rowid DESC",
                         account);
            // Card counts for the materials that have examples, in one pass over the account's examples.
            std::unordered_map<std::string, Counts> cardCounts;
            auto counts =
                db.query("SELECT e.material_id, COUNT(DISTINCT c.id), "
                         "  COUNT(DISTINCT CASE WHEN c.state = 'review' AND c.stability >= 21 THEN c.id END) "
                         "FROM cards c JOIN examples e ON e.card_id = c.id "
                         "WHERE c.account_id = ? AND e.material_id IS NOT NULL GROUP BY e.material_id",
                         account);
            while (counts.step())
                cardCounts[counts.text(0)] = Counts{counts.integer(1), counts.integer(2)};

            out += R"({"materials":[)";
            bool first = true;
            while (rows.step()) {
                out += first ? "{" : ",{";
                first = false;
                std::int64_t sentences = rows.integer(11), touched = rows.integer(12);
                std::string id = rows.text(0);
                auto found = cardCounts.find(id);
                Counts cards = found == cardCounts.end() ? Counts{} : found->second;
                appendStringMember(out, "id", id);
                appendStringMember(out, "title", rows.textView(1));
                appendStringMember(out, "kind", rows.textView(2));
                appendMember(out, "path");
                out += rows.textView(3); // stored as canonical JSON
                appendBoolMember(out, "starter", rows.integer(4) != 0);
                for (auto [key, column] : {std::pair{"source", 5}, {"app", 6}, {"level", 8}, {"image", 9}})
                    if (!rows.isNull(column))
                        appendStringMember(out, key, rows.textView(column));
                appendMember(out, "languages");
                out += rows.textView(7);
                for (auto [key, value] : {std::pair{"cards", cards.cards},
                                          {"known", cards.known},
                                          {"touched", touched},
                                          {"sentences", sentences}})
                    appendIntegerMember(out, key, value);
                appendMember(out, "progress");
                appendJSONNumber(
                    out, sentences ? static_cast<double>(touched) / static_cast<double>(sentences) : 0.0);
                if (!rows.isNull(10))
                    appendTimeMember(out, "seen_at", rows.integer(10));
                out += '}';
            }
            out += "]}";
        });
    return Reply::keptJSON(std::move(text));
}

Reply postMaterial(Call& call) {
    Fields body = call.fields();
    auto title = body.optionalString("title");
    std::string kind = body.requiredEnum("kind", {"text", "web", "file"});
    auto source = body.optionalString("source");
    std::string via = body.requiredEnum("via", {"paste", "file", "url", "ocr"});
    auto pages = body.requiredStrings("pages");

    if (pages.size() > 500)
        throw ApiError::invalid("pages: at most 500 pages.");
    std::int64_t units = 0;
    for (const auto& page : pages)
        units += utf16Length(page);
    if (units > maxMaterialUnits)
        throw ApiError::tooLong(
            fmt::format("pages: the text is longer than {} characters.", maxMaterialUnits));
    for (const auto& page : pages)
        if (hasNul(page))
            throw ApiError::invalid("pages: the text holds a NUL character.");
    NewMaterial material;
    material.kind = kind;
    material.via = via;
    if (source && !source->empty())
        material.source = *source;
    std::size_t pageNumber = 0;
    for (const auto& page : pages) {
        ++pageNumber;
        for (auto& passage : splitPassages(normalizeLineEnds(page)))
            material.passages.emplace_back(std::move(passage),
                                           pages.size() > 1
                                               ? std::optional<std::string>(fmt::format("p. {}", pageNumber))
                                               : std::nullopt);
    }
    if (material.passages.empty())
        throw ApiError::emptyText("pages: the text is empty.");
    std::string givenTitle = title ? trim(*title) : std::string();
    if (utf16Length(givenTitle) > 200)
        throw ApiError::tooLong("title: the title is longer than 200 characters.");
    material.title = givenTitle.empty() ? titleFromText(material.passages.front().first) : givenTitle;
    std::string id = insertMaterial(call.db, call.account(), material, call.now);
    return materialReply(call.db, id);
}

// A read: "seen" is noted once it has committed, and written afterwards (SeenMarks).
Reply getMaterial(Call& call) {
    std::string id = requireMaterial(call);
    Reply reply = materialReply(call.db, id);
    call.db.onCommit([marks = call.service.seenMarks, id, now = call.now] { marks->note(id, now); });
    return reply;
}

std::vector<std::string> checkedLanguages(const std::vector<std::string>& given) {
    std::vector<std::string> languages;
    for (std::size_t i = 0; i < given.size(); ++i) {
        std::string code = trim(given[i]);
        if (!isLanguageCode(code))
            throw ApiError::invalid(fmt::format("languages[{}]: \"{}\" is not a language code.", i, code));
        bool seen = false;
        for (const auto& kept : languages)
            seen = seen || sameLanguage(kept, code);
        if (!seen)
            languages.push_back(code);
    }
    if (languages.size() > 10)
        throw ApiError::invalid("languages: at most 10 languages.");
    return languages;
}

Reply patchMaterial(Call& call) {
    std::string id = requireMaterial(call);
    Fields body = call.fields();
    auto title = body.optionalString("title");
    auto languages = body.optionalStrings("languages");
    auto level = body.optionalString("level");
    auto image = body.optionalString("image");
    auto path = body.optionalStrings("path");

    // Every value is checked before the first write.
    std::optional<std::string> newTitle;
    if (title) {
        newTitle = trim(*title);
        auto length = utf16Length(*newTitle);
        if (length == 0)
            throw ApiError::invalid("title: must not be empty.");
        if (length > 200)
            throw ApiError::tooLong("title: the title is longer than 200 characters.");
    }
    std::optional<std::vector<std::string>> newLanguages;
    if (languages)
        newLanguages = checkedLanguages(*languages);
    std::optional<std::string> newLevel;
    if (level)
        newLevel = trim(*level);
    if (image && !image->empty()) {
        auto row =
            call.db.query("SELECT 1 FROM images WHERE id = ? AND account_id = ?", *image, call.account());
        if (!row.step())
            throw ApiError(422, "unknown_image",
                           fmt::format("image: no picture {} in your pictures.", *image));
    }
    std::optional<std::vector<std::string>> newPath;
    if (path) {
        if (path->size() > 8)
            throw ApiError::invalid("path: at most 8 entries.");
        newPath.emplace();
        for (std::size_t i = 0; i < path->size(); ++i) {
            std::string entry = trim((*path)[i]);
            auto length = utf16Length(entry);
            if (length == 0)
                throw ApiError::invalid(fmt::format("path[{}]: must not be empty.", i));
            if (length > 80)
                throw ApiError::tooLong(fmt::format("path[{}]: longer than 80 characters.", i));
            newPath->push_back(std::move(entry));
        }
    }

    if (newTitle)
        call.db.query("UPDATE materials SET title = ? WHERE id = ?", *newTitle, id).run();
    if (newLanguages)
        call.db
            .query("UPDATE materials SET languages_json = ? WHERE id = ?",
                   writeJSON(stringList(*newLanguages)), id)
            .run();
    if (newLevel)
        call.db
            .query("UPDATE materials SET level = ? WHERE id = ?",
                   newLevel->empty() ? std::nullopt : std::optional<std::string>(*newLevel), id)
            .run();
    if (image)
        call.db
            .query("UPDATE materials SET image = ? WHERE id = ?",
                   image->empty() ? std::nullopt : std::optional<std::string>(*image), id)
            .run();
    if (newPath)
        call.db.query("UPDATE materials SET path_json = ? WHERE id = ?", writeJSON(stringList(*newPath)), id)
            .run();
    return materialReply(call.db, id);
}

Reply deleteMaterial(Call& call) {
    std::string id = requireMaterial(call);
    std::vector<std::string> cards;
    auto rows = call.db.query("SELECT DISTINCT card_id FROM examples WHERE material_id = ?", id);
    while (rows.step())
        cards.push_back(rows.text(0));
    // Cascades take the passages, questions, touched marks, the chat with its messages and links, and the
    // examples from this material; places keep their key without the material.
    call.db.query("DELETE FROM materials WHERE id = ?", id).run();
    for (const auto& card : cards)
        call.db
            .query("DELETE FROM cards WHERE id = ? AND NOT EXISTS (SELECT 1 FROM examples WHERE card_id = ?)",
                   card, card)
            .run();
    return Reply::noContent();
}

std::int64_t wholeQueryNumber(const Query& query, const char* name) {
    auto text = query.get(name);
    auto malformed = [&] { return ApiError::badRequest(fmt::format("{}: expected a whole number", name)); };
    if (!text || text->empty())
        throw malformed();
    std::string_view digits = *text;
    bool negative = digits.front() == '-';
    if (negative)
        digits.remove_prefix(1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        throw malformed();
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (ec == std::errc::result_out_of_range) // far outside any material: clamp
        return negative ? INT64_MIN : INT64_MAX;
    if (ec != std::errc() || end != text->data() + text->size())
        throw malformed();
    return value;
}

Reply getSentences(Call& call) {
    std::string id = requireMaterial(call);
    const Query& query = call.query();
    std::int64_t from = wholeQueryNumber(query, "from");
    std::int64_t to = wholeQueryNumber(query, "to");
    auto only = query.get("only").value_or("all");
    if (only != "all" && only != "untouched")
        throw ApiError::badRequest(fmt::format("only: unknown value \"{}\"", only));
    bool untouchedOnly = only == "untouched";

    std::set<std::pair<std::string, std::int64_t>> touched;
    auto touchedRows = call.db.query("SELECT t.passage_id, t.sentence FROM touched t JOIN passages p ON p.id "
                                     "= t.passage_id WHERE p.material_id = ?",
                                     id);
    while (touchedRows.step())
        touched.emplace(touchedRows.text(0), touchedRows.integer(1));

    JSONValue::Array sentences;
    std::int64_t n = 0, total = 0;
    auto passages = call.db.query(
        "SELECT id, text, sentences_json, sentence_count FROM passages WHERE material_id = ? ORDER BY seq",
        id);
    while (passages.step()) {
        std::int64_t count = passages.integer(3);
        std::int64_t first = n + 1, last = n + count;
        total += count;
        if (sentences.size() >= 200 || last < std::max<std::int64_t>(from, 1) || first > to) {
            n = last;
            continue;
        }
        std::string passageId = passages.text(0);
        auto text = toUnicode(passages.text(1));
        auto spans = storedSentences(passages.text(2));
        for (std::size_t i = 0; i < spans.size(); ++i) {
            ++n;
            if (n < from || n > to || sentences.size() >= 200)
                continue;
            bool isTouched = touched.count({passageId, static_cast<std::int64_t>(i)}) > 0;
            if (untouchedOnly && isTouched)
                continue;
            icu::UnicodeString say(text, spans[i].start, spans[i].end - spans[i].start);
            sentences.emplace_back(JSONObject{{"n", n}, {"say", toUtf8(say)}, {"touched", isTouched}});
        }
    }
    return Reply::json(JSONObject{{"sentences", std::move(sentences)}, {"total", total}});
}

} // namespace

void addMaterialRoutes(Router& router) {
    router.add({"GET", "materials", Access::bearer, Work::own, apiBodyLimit, getLibrary});
    router.add({"POST", "materials", Access::bearer, Work::write, apiBodyLimit, postMaterial});
    router.add({"GET", "materials/{}", Access::bearer, Work::read, apiBodyLimit, getMaterial});
    router.add({"PATCH", "materials/{}", Access::bearer, Work::write, apiBodyLimit, patchMaterial});
    router.add({"DELETE", "materials/{}", Access::bearer, Work::write, apiBodyLimit, deleteMaterial});
    router.add({"GET", "materials/{}/sentences", Access::bearer, Work::read, apiBodyLimit, getSentences});
}

} // namespace vesk::server
