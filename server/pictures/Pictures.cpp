#include "pictures/Pictures.h"

#include "base/ApiError.h"
#include "base/Ids.h"
#include "base/Log.h"
#include "base/Text.h"
#include "http/HttpServer.h"
#include "platform/Files.h"

#include <cairo.h>
#include <fmt/format.h>
#include <pango/pangocairo.h>
#include <unicode/brkiter.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace vesk::server {

namespace {

constexpr int side = 512;
constexpr const char* noPicture = "No picture {} in your pictures.";
constexpr std::size_t maxMatches = 20;

const std::array<std::string_view, 19> stopWords = {
    "the",   "with",  "and",     "that",  "this",    "from",  "into",    "over",  "under", "which",
    "their", "there", "showing", "shows", "picture", "image", "drawing", "photo", "style"};

struct Rgb {
    double r, g, b;
};

Rgb fromHsl(double hue, double saturation, double lightness) {
    double c = (1 - std::fabs(2 * lightness - 1)) * saturation;
    double h = hue / 60;
    double x = c * (1 - std::fabs(std::fmod(h, 2) - 1));
    Rgb rgb = h < 1   ? Rgb{c, x, 0}
              : h < 2 ? Rgb{x, c, 0}
              : h < 3 ? Rgb{0, c, x}
              : h < 4 ? Rgb{0, x, c}
              : h < 5 ? Rgb{x, 0, c}
                      : Rgb{c, 0, x};
    double m = lightness - c / 2;
    return {rgb.r + m, rgb.g + m, rgb.b + m};
}

void roundedRectangle(cairo_t* cr, double x, double y, double width, double height, double radius) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + width - radius, y + radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, x + width - radius, y + height - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, x + radius, y + height - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

using Layout = std::unique_ptr<PangoLayout, void (*)(gpointer)>;

// A centred paragraph of at most `lines` lines (cut with "…"), `px` pixels high type.
Layout paragraph(cairo_t* cr, const std::string& text, int px, int width, int lines) {
    Layout layout(pango_cairo_create_layout(cr), g_object_unref);
    PangoFontDescription* font = pango_font_description_from_string("DejaVu Sans");
    pango_font_description_set_absolute_size(font, px * PANGO_SCALE);
    pango_layout_set_font_description(layout.get(), font);
    pango_font_description_free(font);
    pango_layout_set_width(layout.get(), width * PANGO_SCALE);
    pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
    pango_layout_set_ellipsize(layout.get(), PANGO_ELLIPSIZE_END);
    pango_layout_set_height(layout.get(), -lines);
    pango_layout_set_alignment(layout.get(), PANGO_ALIGN_CENTER);
    pango_layout_set_text(layout.get(), text.c_str(), static_cast<int>(text.size()));
    return layout;
}

int heightOf(const Layout& layout) {
    int width = 0, height = 0;
    pango_layout_get_pixel_size(layout.get(), &width, &height);
    return height;
}

cairo_status_t appendBytes(void* out, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

std::string joined(const std::vector<std::string>& words, std::string_view separator) {
    std::string out;
    for (const auto& word : words)
        out += (out.empty() ? "" : std::string(separator)) + word;
    return out;
}

} // namespace

std::vector<std::string> keyWords(const std::string& prompt) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status))
        throw std::runtime_error("ICU word breaks are not available");
    icu::UnicodeString text = toUnicode(prompt);
    breaks->setText(text);
    std::vector<std::string> words;
    std::int32_t start = breaks->first();
    for (std::int32_t end = breaks->next(); end != icu::BreakIterator::DONE && words.size() < 5;
         start = end, end = breaks->next()) {
        if (breaks->getRuleStatus() < UBRK_WORD_NONE_LIMIT)
            continue;
        icu::UnicodeString word(text, start, end - start);
        if (word.countChar32() < 4)
            continue;
        word.toLower(icu::Locale::getRoot());
        std::string lower = toUtf8(word);
        if (std::find(stopWords.begin(), stopWords.end(), lower) != stopWords.end() ||
            std::find(words.begin(), words.end(), lower) != words.end())
            continue;
        words.push_back(std::move(lower));
    }
    return words;
}

std::string drawPlaceholder(const std::string& conceptName, const std::vector<std::string>& topics) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, side, side);
    cairo_t* cr = cairo_create(surface);

    Rgb tint = fromHsl(sha256(conceptName)[0] * 360.0 / 256.0, 0.45, 0.85);
    cairo_set_source_rgb(cr, tint.r, tint.g, tint.b);
    cairo_paint(cr);
    constexpr int margin = 32, padding = 28;
    roundedRectangle(cr, margin, margin, side - 2 * margin, side - 2 * margin, 24);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill(cr);

    const int textWidth = side - 2 * (margin + padding);
    auto title = paragraph(cr, conceptName, 40, textWidth, 3);
    auto words = paragraph(cr, joined(topics, " · "), 24, textWidth, 3);
    auto note = paragraph(cr, "Placeholder picture: no image model on this machine", 14, textWidth, 2);
    constexpr int gap = 20;
    int block = heightOf(title) + (topics.empty() ? 0 : gap + heightOf(words));
    double y = (side - block) / 2.0;
    cairo_set_source_rgb(cr, 0.13, 0.13, 0.13);
    cairo_move_to(cr, margin + padding, y);
    pango_cairo_show_layout(cr, title.get());
    if (!topics.empty()) {
        cairo_set_source_rgb(cr, 0.35, 0.35, 0.35);
        cairo_move_to(cr, margin + padding, y + heightOf(title) + gap);
        pango_cairo_show_layout(cr, words.get());
    }
    cairo_set_source_rgb(cr, 0.5, 0.5, 0.5);
    cairo_move_to(cr, margin + padding, side - margin - padding / 2.0 - heightOf(note));
    pango_cairo_show_layout(cr, note.get());

    title.reset();
    words.reset();
    note.reset();
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    std::string png;
    cairo_status_t status = cairo_surface_write_to_png_stream(surface, appendBytes, &png);
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error(
            fmt::format("cannot encode the picture: {}", cairo_status_to_string(status)));
    return png;
}

// ---- the worker ----

DrawingWorker::DrawingWorker(std::shared_ptr<DatabasePool> databases, std::filesystem::path imagesFolder)
    : databases_(std::move(databases)), folder_(std::move(imagesFolder)) {}

DrawingWorker::~DrawingWorker() {
    stop();
}

void DrawingWorker::start(const Clock& clock) {
    {
        auto lease = databases_->lease();
        Database& db = *lease;
        Transaction transaction(db, Transaction::Kind::read);
        std::optional<Millis> now;
        try {
            now = clock.now();
        } catch (const std::exception& error) {
            logLine(fmt::format("pictures still drawing are drawn at once: {}", error.what()));
        }
        auto rows = db.query("SELECT id, concept, topics_json, due_at FROM images WHERE status = 'drawing' "
                             "ORDER BY due_at, created");
        while (rows.step()) {
            std::vector<std::string> topics;
            for (JSONValue list = JSONValue::parse(rows.text(2)); const auto& topic : *list.arrayValue())
                topics.push_back(*topic.stringValue());
            enqueue(rows.text(0), rows.text(1), std::move(topics),
                    std::chrono::milliseconds(now ? std::max<Millis>(0, rows.integer(3) - *now) : 0));
        }
    }
    thread_ = std::thread([this] { run(); });
}

void DrawingWorker::enqueue(std::string id, std::string conceptName, std::vector<std::string> topics,
                            std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    queue_.emplace(std::chrono::steady_clock::now() + delay,
                   Job{std::move(id), std::move(conceptName), std::move(topics)});
    changed_.notify_all();
}

void DrawingWorker::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
    }
    if (thread_.joinable())
        thread_.join();
}

void DrawingWorker::run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        if (queue_.empty()) {
            changed_.wait(lock);
            continue;
        }
        auto next = queue_.begin();
        if (next->first > std::chrono::steady_clock::now()) {
            changed_.wait_until(lock, next->first);
            continue;
        }
        Job job = std::move(next->second);
        queue_.erase(next);
        lock.unlock();
        try {
            draw(job);
        } catch (const std::exception& error) {
            logLine(fmt::format("drawing picture {} failed: {}", job.id, error.what()));
        }
        lock.lock();
    }
}

void DrawingWorker::draw(const Job& job) {
    bool written = true;
    try {
        writeFileAtomically(folder_ / (job.id + ".png"), drawPlaceholder(job.conceptName, job.topics));
    } catch (const std::exception& error) {
        logLine(fmt::format("cannot draw picture {}: {}", job.id, error.what()));
        written = false;
    }
    auto lease = databases_->lease();
    Database& db = *lease;
    Transaction transaction(db, Transaction::Kind::write);
    db.query("UPDATE images SET status = ? WHERE id = ? AND status = 'drawing'", written ? "ready" : "failed",
             job.id)
        .run();
    transaction.commit();
}

// ---- routes ----

namespace {

JSONValue imageJSON(const Call& call, const Statement& row) {
    // columns: id, title, concept, lang, text, topics_json, status
    std::string id = row.text(0), status = row.text(6);
    JSONObject image{{"id", id},
                     {"title", row.text(1)},
                     {"concept", row.text(2)},
                     {"lang", row.text(3)},
                     {"topics", JSONValue::parse(row.text(5))},
                     {"status", status}};
    if (auto text = row.optionalText(4))
        image.set("text", *text);
    if (status == "ready") {
        image.set("url", call.origin() + "/api/files/images/" + id + ".png");
        image.set("width", side);
        image.set("height", side);
    }
    return image;
}

constexpr const char* imageColumns = "id, title, concept, lang, text, topics_json, status";

JSONValue imageById(const Call& call, const std::string& id) {
    auto row = call.db.query(std::string("SELECT ") + imageColumns + " FROM images WHERE id = ?", id);
    row.step();
    return imageJSON(call, row);
}

struct Rule {
    const char* id;
    const char* fix;
};

Reply postImage(Call& call) {
    Fields body = call.fields();
    std::string title = trim(body.requiredString("title"));
    std::string conceptName = trim(body.requiredString("concept"));
    std::string lang = trim(body.requiredString("lang"));
    auto text = body.optionalString("text");
    std::string prompt = trim(body.requiredString("prompt"));
    std::optional<std::string> trimmedText = text ? std::optional<std::string>(trim(*text)) : std::nullopt;

    JSONValue::Array unmet;
    auto miss = [&](const char* id, const char* fix) {
        unmet.emplace_back(JSONObject{{"id", id}, {"fix", fix}});
    };
    auto within = [](const std::string& value, std::int64_t low, std::int64_t high) {
        auto units = utf16Length(value);
        return units >= low && units <= high;
    };
    if (!within(title, 1, 80))
        miss("title", "Give the picture a short title (1 to 80 characters).");
    if (!within(conceptName, 1, 120))
        miss("concept", "Name the concept the picture shows (1 to 120 characters).");
    if (!isLanguageCode(lang) || utf16Length(lang) > 35)
        miss("lang", "Give the language of the concept as a BCP 47 code, such as nl or pt-BR.");
    if (!within(prompt, 20, 2000))
        miss("prompt", "Describe the picture to draw in 20 to 2000 characters.");
    if (trimmedText && utf16Length(*trimmedText) > 500)
        miss("text", "Keep the text under the picture to 500 characters.");
    if (!unmet.empty())
        return Reply::json(JSONObject{{"is", "unmet"}, {"unmet", std::move(unmet)}});

    std::string conceptKey = foldKey(conceptName);
    auto existing = call.db.query("SELECT id, lang FROM images WHERE account_id = ? AND concept_key = ? "
                                  "AND status IN ('drawing', 'ready') ORDER BY created DESC, rowid DESC",
                                  call.account(), conceptKey);
    while (existing.step())
        if (sameLanguage(existing.text(1), lang))
            return Reply::json(JSONObject{{"is", "existing"}, {"image", imageById(call, existing.text(0))}});

    std::string id = newId('i');
    std::vector<std::string> topics = keyWords(prompt);
    JSONValue::Array topicList(topics.begin(), topics.end());
    Millis delay = call.service.config.drawDelayMs;
    if (trimmedText && trimmedText->empty())
        trimmedText.reset();
    call.db
        .query("INSERT INTO images (id, account_id, title, concept, concept_key, lang, text, topics_json, "
               "prompt, "
               "status, due_at, created) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, 'drawing', ?, ?)",
               id, call.account(), title, conceptName, conceptKey, lang, trimmedText,
               writeJSON(JSONValue(topicList)), prompt, call.now + delay, call.now)
        .run();
    call.db.query("UPDATE accounts SET images_total = images_total + 1 WHERE id = ?", call.account()).run();
    // The worker's write waits for this transaction, so it never marks a picture that is not stored.
    if (call.service.drawing)
        call.service.drawing->enqueue(id, conceptName, topics, std::chrono::milliseconds(delay));
    return Reply::json(JSONObject{{"is", "accepted"}, {"image", imageById(call, id)}});
}

Reply getImage(Call& call) {
    std::string id = call.pathId(0, 'i', noPicture);
    auto row =
        call.db.query(std::string("SELECT ") + imageColumns + " FROM images WHERE id = ? AND account_id = ?",
                      id, call.account());
    if (!row.step())
        throw ApiError::notFound(fmt::format(fmt::runtime(noPicture), id));
    return Reply::json(imageJSON(call, row));
}

Reply findImages(Call& call) {
    std::string q = foldKey(trim(call.query().get("q").value_or("")));
    std::string lang = trim(call.query().get("lang").value_or(""));
    auto rows = call.db.query(std::string("SELECT ") + imageColumns +
                                  ", concept_key FROM images WHERE account_id = ? AND status <> 'failed' "
                                  "ORDER BY created DESC, rowid DESC",
                              call.account());
    struct Match {
        bool sameConcept, ready;
        std::size_t age;
        JSONValue image;
    };
    std::vector<Match> matches;
    while (rows.step()) {
        if (!lang.empty() && !languageMatches(rows.text(3), lang))
            continue;
        bool hit = q.empty();
        for (int column : {1, 2, 4})
            hit = hit || (!rows.isNull(column) && foldKey(rows.text(column)).find(q) != std::string::npos);
        if (!hit)
            for (JSONValue list = JSONValue::parse(rows.text(5)); const auto& topic : *list.arrayValue())
                hit = hit || foldKey(*topic.stringValue()).find(q) != std::string::npos;
        if (hit)
            matches.push_back({!q.empty() && rows.text(7) == q, rows.text(6) == "ready", matches.size(),
                               imageJSON(call, rows)});
    }
    std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
        if (a.sameConcept != b.sameConcept)
            return a.sameConcept;
        if (a.ready != b.ready)
            return a.ready;
        return a.age < b.age;
    });
    JSONValue::Array images;
    for (std::size_t i = 0; i < matches.size() && i < maxMatches; ++i)
        images.push_back(std::move(matches[i].image));
    return Reply::json(JSONObject{{"images", std::move(images)}});
}

} // namespace

void addPictureRoutes(Router& router) {
    router.add({"POST", "images", Access::bearer, Work::write, apiBodyLimit, postImage});
    router.add({"GET", "images", Access::bearer, Work::read, apiBodyLimit, findImages});
    router.add({"GET", "images/{}", Access::bearer, Work::read, apiBodyLimit, getImage});
}

} // namespace vesk::server
