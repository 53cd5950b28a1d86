#include "store/Schema.h"

#include <fmt/format.h>

#include <string>

namespace vesk::server {

namespace {

// Migration N brings the schema from version N-1 to N. Append new steps; never edit a released one.
const char* const migrations[] = {
    // 1: the first schema. Times are ms since the epoch (UTC), lists and records canonical JSON text.
    R"SQL(
CREATE TABLE accounts (
    id TEXT PRIMARY KEY,
    name TEXT NOT NULL,
    name_key TEXT NOT NULL UNIQUE,
    email TEXT,
    created INTEGER NOT NULL,
    spent INTEGER NOT NULL DEFAULT 0,
    reviews_total INTEGER NOT NULL DEFAULT 0,
    images_total INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE signin_codes (
    code_hash TEXT PRIMARY KEY,
    account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    challenge TEXT NOT NULL,
    expires INTEGER NOT NULL,
    used INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE sessions (
    token_hash TEXT PRIMARY KEY,
    account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    created INTEGER NOT NULL
);
CREATE TABLE profiles (
    account_id TEXT PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
    support TEXT NOT NULL,
    voice TEXT NOT NULL,
    goals_json TEXT NOT NULL
);
CREATE TABLE settings (
    account_id TEXT PRIMARY KEY REFERENCES accounts(id) ON DELETE CASCADE,
    ignore_json TEXT NOT NULL
);
CREATE TABLE starter_seeded (
    account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    lang TEXT NOT NULL,
    PRIMARY KEY (account_id, lang)
);
CREATE TABLE materials (
    id TEXT PRIMARY KEY,
    account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    chat_id TEXT NOT NULL,
    title TEXT NOT NULL,
    kind TEXT NOT NULL,
    path_json TEXT NOT NULL DEFAULT '[]',
    starter INTEGER NOT NULL DEFAULT 0,
    source TEXT,
    app TEXT,
    languages_json TEXT NOT NULL DEFAULT '[]',
    level TEXT,
    image TEXT,
    via TEXT,
    created INTEGER NOT NULL,
    seen_at INTEGER,
    sentence_count INTEGER NOT NULL DEFAULT 0, -- kept with the passages, for the library
    touched_count INTEGER NOT NULL DEFAULT 0   -- kept with the touched marks, for the library
);
CREATE INDEX materials_by_account ON materials(account_id);
CREATE TABLE passages (
    id TEXT PRIMARY KEY,
    material_id TEXT NOT NULL REFERENCES materials(id) ON DELETE CASCADE,
    seq INTEGER NOT NULL,
    ref TEXT,
    text TEXT NOT NULL,
    sentences_json TEXT NOT NULL,
    sentence_count INTEGER NOT NULL,
    UNIQUE (material_id, seq)
);
CREATE TABLE questions (
    id TEXT PRIMARY KEY,
    material_id TEXT NOT NULL REFERENCES materials(id) ON DELETE CASCADE,
    n INTEGER NOT NULL,
    ask TEXT NOT NULL,
    options_json TEXT NOT NULL,
    right_index INTEGER,
    answered_json TEXT
);
CREATE INDEX questions_by_material ON questions(material_id);
CREATE TABLE touched (
    passage_id TEXT NOT NULL REFERENCES passages(id) ON DELETE CASCADE,
    sentence INTEGER NOT NULL,
    PRIMARY KEY (passage_id, sentence)
) WITHOUT ROWID;
CREATE TABLE cards (
    id TEXT PRIMARY KEY,
    account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    lang TEXT NOT NULL,
    lang_key TEXT NOT NULL,
    key TEXT NOT NULL,
    kind TEXT NOT NULL,
    front TEXT NOT NULL,
    back TEXT NOT NULL,
    search_fold TEXT NOT NULL,
    hard INTEGER NOT NULL DEFAULT 0,
    image TEXT,
    chat_id TEXT NOT NULL,
    state TEXT NOT NULL DEFAULT 'new',
    step INTEGER NOT NULL DEFAULT 0,
    stability REAL,
    difficulty REAL,
    due INTEGER NOT NULL,
    last_review INTEGER,
    seen INTEGER NOT NULL DEFAULT 0,
    created INTEGER NOT NULL,
    UNIQUE (account_id, lang_key, key)
);
CREATE TABLE chats (
    id TEXT PRIMARY KEY,
    account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    material_id TEXT REFERENCES materials(id) ON DELETE CASCADE,
    card_id TEXT REFERENCES cards(id) ON DELETE CASCADE,
    CHECK ((material_id IS NULL) <> (card_id IS NULL))
);
CREATE INDEX chats_by_material ON chats(material_id);
CREATE INDEX chats_by_card ON chats(card_id);
CREATE TABLE messages (
    id TEXT PRIMARY KEY,
    chat_id TEXT NOT NULL REFERENCES chats(id) ON DELETE CASCADE,
    seq INTEGER NOT NULL,
    role TEXT NOT NULL,
    action TEXT,
    anchors_json TEXT,
    text TEXT,
    content_json TEXT,
    status TEXT NOT NULL,
    error TEXT,
    interrupted INTEGER NOT NULL DEFAULT 0,
    cache_key TEXT,
    at INTEGER NOT NULL,
    UNIQUE (chat_id, seq)
);
CREATE TABLE message_cards (
    message_id TEXT NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
    card_id TEXT NOT NULL REFERENCES cards(id) ON DELETE CASCADE,
    ord INTEGER NOT NULL,
    PRIMARY KEY (message_id, card_id)
) WITHOUT ROWID;
CREATE INDEX message_cards_by_card ON message_cards(card_id);
CREATE TABLE reply_cache (
    account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    cache_key TEXT NOT NULL,
    content_json TEXT NOT NULL,
    stored INTEGER NOT NULL,
    PRIMARY KEY (account_id, cache_key)
);
CREATE TABLE examples (
    id TEXT PRIMARY KEY,
    card_id TEXT NOT NULL REFERENCES cards(id) ON DELETE CASCADE,
    say TEXT NOT NULL,
    mark_start INTEGER,
    mark_end INTEGER,
    material_id TEXT REFERENCES materials(id) ON DELETE CASCADE,
    hard INTEGER NOT NULL DEFAULT 0,
    at INTEGER NOT NULL
);
CREATE INDEX examples_by_card ON examples(card_id);
CREATE INDEX examples_by_material ON examples(material_id);
CREATE TABLE reviews (
    id INTEGER PRIMARY KEY,
    card_id TEXT NOT NULL REFERENCES cards(id) ON DELETE CASCADE,
    grade INTEGER NOT NULL,
    at INTEGER NOT NULL,
    state_before TEXT NOT NULL,
    state_after TEXT NOT NULL
);
CREATE INDEX reviews_by_card ON reviews(card_id);
CREATE TABLE monthly_replies (
    account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    month TEXT NOT NULL,
    count INTEGER NOT NULL,
    PRIMARY KEY (account_id, month)
);
CREATE TABLE images (
    id TEXT PRIMARY KEY,
    account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    title TEXT NOT NULL,
    concept TEXT NOT NULL,
    concept_key TEXT NOT NULL,
    lang TEXT NOT NULL,
    text TEXT,
    topics_json TEXT NOT NULL,
    prompt TEXT NOT NULL,
    status TEXT NOT NULL,
    due_at INTEGER NOT NULL,
    created INTEGER NOT NULL
);
CREATE INDEX images_by_account ON images(account_id);
CREATE TABLE audio_owned (
    account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    PRIMARY KEY (account_id, name)
) WITHOUT ROWID;
CREATE TABLE speech_cache (
    name TEXT PRIMARY KEY,
    words_json TEXT NOT NULL,
    duration_ms INTEGER NOT NULL
);
CREATE TABLE places (
    account_id TEXT NOT NULL REFERENCES accounts(id) ON DELETE CASCADE,
    key TEXT NOT NULL,
    material_id TEXT REFERENCES materials(id) ON DELETE SET NULL,
    PRIMARY KEY (account_id, key)
);
CREATE INDEX places_by_material ON places(material_id);
)SQL",
    // 2: the bag (due, then creation) and the library (latest activity, then creation) read in their
    // order from an index, without sorting them whole.
    R"SQL(
CREATE INDEX cards_by_due ON cards(account_id, due, created);
CREATE INDEX materials_by_activity ON materials(account_id, MAX(COALESCE(seen_at, 0), created), created);
)SQL",
};

int storedVersion(Database& db) {
    auto table = db.query("SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'meta'");
    if (!table.step())
        return 0;
    auto row = db.query("SELECT value FROM meta WHERE key = 'schema_version'");
    if (!row.step())
        return 0;
    return static_cast<int>(std::stoi(row.text(0)));
}

} // namespace

void migrate(Database& db) {
    static_assert(std::size(migrations) == currentSchemaVersion);
    Transaction transaction(db, Transaction::Kind::write);
    db.exec("CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
    int version = storedVersion(db);
    if (version > currentSchemaVersion)
        throw NewerSchemaError(
            fmt::format("the database has schema version {}, newer than this vesk-server knows ({})", version,
                        currentSchemaVersion));
    for (int next = version + 1; next <= currentSchemaVersion; ++next)
        db.exec(migrations[next - 1]);
    if (version != currentSchemaVersion)
        db.query("INSERT INTO meta (key, value) VALUES ('schema_version', ?) "
                 "ON CONFLICT (key) DO UPDATE SET value = excluded.value",
                 std::to_string(currentSchemaVersion))
            .run();
    transaction.commit();
}

} // namespace vesk::server
