#include "speech/Speech.h"

#include "base/ApiError.h"
#include "base/Ids.h"
#include "base/Text.h"
#include "platform/Files.h"

#include <espeak-ng/speak_lib.h>
#include <fmt/format.h>
#include <unicode/brkiter.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

namespace vesk::server {

namespace {

constexpr int speechRate = 150;
constexpr std::int64_t maxSpeechUnits = 20000;

// espeak-ng keeps global state: every use goes through this lock.
std::mutex espeakMutex;
bool espeakReady = false;
int sampleRate = 0;
std::vector<std::int16_t>* capturedSamples = nullptr;
std::vector<WordEvent>* capturedEvents = nullptr;

int collect(short* samples, int count, espeak_EVENT* events) {
    if (samples && count > 0 && capturedSamples)
        capturedSamples->insert(capturedSamples->end(), samples, samples + count);
    for (espeak_EVENT* event = events; event && event->type != espeakEVENT_LIST_TERMINATED; ++event)
        if (event->type == espeakEVENT_WORD && capturedEvents)
            capturedEvents->push_back({event->text_position, event->audio_position});
    return 0;
}

ApiError unavailable() {
    return {503, "speech_unavailable", "Speech is not available on this machine."};
}

// Under espeakMutex.
void ensureEspeak() {
    if (espeakReady)
        return;
    int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
    if (rate <= 0)
        throw unavailable();
    espeak_SetSynthCallback(collect);
    sampleRate = rate;
    espeakReady = true;
}

std::string lowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return text;
}

// Under espeakMutex: the voice for language `lang`, preferring the learner's chosen voice when it speaks
// that language. Selects it and returns its name.
std::string selectVoice(const std::string& lang, const std::string& preferred) {
    std::string primary = primaryLanguage(lang);
    if (!preferred.empty()) {
        for (const espeak_VOICE** voice = espeak_ListVoices(nullptr); voice && *voice; ++voice) {
            if (!(*voice)->name || lowerAscii((*voice)->name) != lowerAscii(preferred))
                continue;
            // languages: pairs of a priority byte and a language name, ended by a zero byte.
            for (const char* entry = (*voice)->languages; entry && *entry;
                 entry += std::strlen(entry + 1) + 2)
                if (primaryLanguage(entry + 1) == primary && espeak_SetVoiceByName((*voice)->name) == EE_OK)
                    return (*voice)->name;
        }
    }
    for (const std::string& name : {lowerAscii(lang), primary, std::string("en")})
        if (!name.empty() && espeak_SetVoiceByName(name.c_str()) == EE_OK)
            return name;
    throw unavailable();
}

void appendLittleEndian(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

std::string wavFile(const std::vector<std::int16_t>& samples, int rate) {
    std::uint32_t dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::string out = "RIFF";
    appendLittleEndian(out, 36 + dataBytes, 4);
    out += "WAVEfmt ";
    appendLittleEndian(out, 16, 4);
    appendLittleEndian(out, 1, 2); // PCM
    appendLittleEndian(out, 1, 2); // mono
    appendLittleEndian(out, static_cast<std::uint32_t>(rate), 4);
    appendLittleEndian(out, static_cast<std::uint32_t>(rate * 2), 4);
    appendLittleEndian(out, 2, 2);
    appendLittleEndian(out, 16, 2);
    out += "data";
    appendLittleEndian(out, dataBytes, 4);
    for (std::int16_t sample : samples)
        appendLittleEndian(out, static_cast<std::uint16_t>(sample), 2);
    return out;
}

struct Speech {
    std::string name;
    std::vector<SpokenWord> words;
    std::int64_t durationMs = 0;
};

JSONValue wordsJSON(const std::vector<SpokenWord>& words) {
    JSONValue::Array list;
    for (const auto& word : words)
        list.emplace_back(
            JSONObject{{"start", word.start}, {"end", word.end}, {"t0", word.t0}, {"t1", word.t1}});
    return list;
}

std::vector<SpokenWord> wordsFromJSON(const std::string& json) {
    std::vector<SpokenWord> words;
    for (JSONValue list = JSONValue::parse(json); const auto& item : *list.arrayValue()) {
        const JSONObject& o = *item.objectValue();
        words.push_back({static_cast<std::int32_t>(*o.find("start")->numberValue()),
                         static_cast<std::int32_t>(*o.find("end")->numberValue()),
                         *o.find("t0")->numberValue(), *o.find("t1")->numberValue()});
    }
    return words;
}

// The language of the text: a material that holds it, a card that shows it, then the profile.
struct Voicing {
    std::string lang;
    std::string preferredVoice;
};

Voicing voicing(Call& call, const std::string& trimmed) {
    Database& db = call.db;
    Voicing result;
    auto profile =
        db.query("SELECT support, voice, goals_json FROM profiles WHERE account_id = ?", call.account());
    std::optional<std::string> goal, support;
    if (profile.step()) {
        support = profile.text(0);
        result.preferredVoice = profile.text(1);
        auto goals = JSONValue::parse(profile.text(2));
        if (!goals.arrayValue()->empty())
            goal = *(*goals.arrayValue())[0].objectValue()->find("lang")->stringValue();
    }
    auto material = db.query(
        "SELECT m.languages_json FROM materials m WHERE m.account_id = ? AND m.languages_json <> '[]' "
        "AND EXISTS (SELECT 1 FROM passages p WHERE p.material_id = m.id AND instr(p.text, ?) > 0) "
        "ORDER BY MAX(COALESCE(m.seen_at, 0), m.created) DESC, m.created DESC, m.rowid DESC LIMIT 1",
        call.account(), trimmed);
    if (material.step()) {
        result.lang = *(*JSONValue::parse(material.text(0)).arrayValue())[0].stringValue();
        return result;
    }
    auto card = db.query("SELECT c.lang FROM cards c WHERE c.account_id = ? AND (c.front = ? OR EXISTS "
                         "(SELECT 1 FROM examples e WHERE e.card_id = c.id AND instr(e.say, ?) > 0)) "
                         "ORDER BY c.created, c.rowid LIMIT 1",
                         call.account(), trimmed, trimmed);
    if (card.step())
        result.lang = card.text(0);
    else
        result.lang = goal ? *goal : support ? *support : "en";
    return result;
}

Speech synthesize(Call& call, const std::string& text, const Voicing& voice) {
    std::filesystem::path folder = call.service.config.files / "audio";
    Speech speech;
    std::string voiceName;
    std::vector<std::int16_t> samples;
    std::vector<WordEvent> events;
    {
        std::lock_guard lock(espeakMutex);
        ensureEspeak();
        voiceName = selectVoice(voice.lang, voice.preferredVoice);
        std::string hashed = std::string("espeak-ng ") + espeak_Info(nullptr);
        hashed += '\0';
        hashed += voiceName;
        hashed += '\0';
        hashed += std::to_string(speechRate);
        hashed += '\0';
        hashed += text;
        speech.name = sha256Hex(hashed) + ".wav";

        // Reuse what this service made before.
        {
            Transaction transaction(call.db, Transaction::Kind::read);
            auto row =
                call.db.query("SELECT words_json, duration_ms FROM speech_cache WHERE name = ?", speech.name);
            if (row.step() && std::filesystem::exists(folder / speech.name)) {
                speech.words = wordsFromJSON(row.text(0));
                speech.durationMs = row.integer(1);
                return speech;
            }
        }
        espeak_SetParameter(espeakRATE, speechRate, 0);
        capturedSamples = &samples;
        capturedEvents = &events;
        espeak_ERROR result = espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0,
                                           espeakCHARS_UTF8, nullptr, nullptr);
        espeak_Synchronize();
        capturedSamples = nullptr;
        capturedEvents = nullptr;
        if (result != EE_OK)
            throw unavailable();
    }
    speech.durationMs = static_cast<std::int64_t>(samples.size()) * 1000 / sampleRate;
    speech.words = spokenWords(text, voice.lang, events, speech.durationMs);
    writeFileAtomically(folder / speech.name, wavFile(samples, sampleRate));
    return speech;
}

Reply postSpeech(Call& call) {
    std::string text = call.fields().requiredString("text");
    std::string trimmed = trim(text);
    std::int64_t units = utf16Length(trimmed);
    if (units == 0)
        throw ApiError::emptyText("text: there is nothing to say.");
    if (units > maxSpeechUnits)
        throw ApiError::tooLong(fmt::format("text: the text is longer than {} characters.", maxSpeechUnits));
    if (hasNul(text))
        throw ApiError::invalid("text: the text holds a NUL character.");

    Voicing voice;
    call.service.seenMarks->settle(); // the latest seen material decides the language
    {
        Transaction transaction(call.db, Transaction::Kind::read);
        voice = voicing(call, trimmed);
    }
    Speech speech = synthesize(call, text, voice); // slow: outside any transaction

    Transaction transaction(call.db, Transaction::Kind::write);
    call.db
        .query("INSERT OR REPLACE INTO speech_cache (name, words_json, duration_ms) VALUES (?, ?, ?)",
               speech.name, writeJSON(wordsJSON(speech.words)), speech.durationMs)
        .run();
    call.db
        .query("INSERT OR IGNORE INTO audio_owned (account_id, name) VALUES (?, ?)", call.account(),
               speech.name)
        .run();
    transaction.commit();
    return Reply::json(JSONObject{{"audio_url", call.origin() + "/api/files/audio/" + speech.name},
                                  {"words", wordsJSON(speech.words)}});
}

} // namespace

std::vector<SpokenWord> spokenWords(const std::string& text, const std::string& lang,
                                    const std::vector<WordEvent>& events, std::int64_t durationMs) {
    // UTF-16 offset of each code point.
    std::vector<std::int32_t> unitAt;
    auto bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    std::int32_t length = static_cast<std::int32_t>(text.size()), at = 0, units = 0;
    while (at < length) {
        UChar32 c;
        U8_NEXT(bytes, at, length, c);
        unitAt.push_back(units);
        units += (c > 0xFFFF) ? 2 : 1;
    }
    auto eventOffset = [&](std::int32_t position) {
        std::int32_t index = position - 1;
        if (index < 0)
            return 0;
        return index < static_cast<std::int32_t>(unitAt.size()) ? unitAt[static_cast<std::size_t>(index)]
                                                                : units;
    };

    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::forLanguageTag(lang, status);
    if (U_FAILURE(status))
        locale = icu::Locale::getRoot();
    status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(icu::BreakIterator::createWordInstance(locale, status));
    if (U_FAILURE(status))
        throw std::runtime_error("ICU word breaks are not available");
    icu::UnicodeString unicode = toUnicode(text);
    breaks->setText(unicode);

    std::vector<SpokenWord> words;
    std::int32_t start = breaks->first();
    for (std::int32_t end = breaks->next(); end != icu::BreakIterator::DONE;
         start = end, end = breaks->next()) {
        if (breaks->getRuleStatus() < UBRK_WORD_NONE_LIMIT)
            continue;
        std::optional<std::int64_t> t0;
        for (const auto& event : events) {
            std::int32_t offset = eventOffset(event.position);
            if (offset >= start && offset < end) {
                t0 = event.ms;
                break;
            }
        }
        if (!t0)
            continue;
        double seconds = static_cast<double>(*t0) / 1000;
        if (!words.empty() && seconds <= words.back().t0) {
            words.back().end = end;
            continue;
        }
        words.push_back({start, end, seconds, 0});
    }
    double duration = static_cast<double>(durationMs) / 1000;
    // A word that starts at or after the end of the audio joins the word before it.
    while (!words.empty() && words.back().t0 >= duration) {
        std::int32_t end = words.back().end;
        words.pop_back();
        if (!words.empty())
            words.back().end = end;
    }
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i].t1 = i + 1 < words.size() ? words[i + 1].t0 : duration;
    return words;
}

void addSpeechRoutes(Router& router) {
    router.add({"POST", "speech", Access::bearer, Work::own, apiBodyLimit, postSpeech});
}

} // namespace vesk::server
