#pragma once

// Sign-in (the HTML page with PKCE S256 and single-use codes), sessions with hashed bearer tokens, and
// the local accounts they lead to.

#include "base/Clock.h"
#include "http/Router.h"
#include "store/Database.h"

#include <optional>
#include <string>

namespace vesk::server {

void addAuthRoutes(Router& router);

// The account of the request's bearer token; ApiError unauthorized otherwise.
std::string authenticate(const Call& call);

// A page of the sign-in site for a refused request.
Reply signinErrorPage(int status, const std::string& detail);

// {id, name, email?}
JSONValue accountJSON(Database& db, const std::string& accountId);

// Finds the account whose name key equals this name's, or makes one. nullopt with the reason in
// `problem` when the name is not acceptable (trimmed 1–80 characters, no control characters).
std::optional<std::string> findOrCreateAccount(Database& db, const std::string& name, Millis now,
                                               std::string& problem);

// Opens a session for the account and returns its token (stored only as a hash).
std::string openSession(Database& db, const std::string& accountId, Millis now);

// Sign-in codes that expired more than a day ago.
void deleteOldCodes(Database& db, Millis now);

// PKCE S256: base64url-no-padding(SHA-256(ASCII bytes of verifier)).
std::string pkceChallenge(std::string_view verifier);

} // namespace vesk::server
