#pragma once

#include "store/Database.h"

namespace vesk::server {

inline constexpr int currentSchemaVersion = 2;

// The stored schema is newer than this program knows: exit 2 at start-up.
class NewerSchemaError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Creates the schema or migrates it, step by step, to currentSchemaVersion, each step in one transaction.
void migrate(Database& db);

} // namespace vesk::server
