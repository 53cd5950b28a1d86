#include "routes/Auth.h"

#include "base/ApiError.h"
#include "base/Ids.h"
#include "base/Text.h"
#include "platform/ASCII.h"
#include "platform/URL.h"

#include <fmt/format.h>

#include <algorithm>

namespace vesk::server {

namespace {

constexpr Millis codeLifetime = 10 * 60 * 1000;
constexpr Millis day = 24 * 60 * 60 * 1000;

const char* const invalidLink = "This sign-in link is not valid. Start signing in again from Vesk.";

std::string escapeHTML(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

void addPageHeaders(Reply& reply) {
    reply.headers.emplace_back("Cache-Control", "no-store");
    reply.headers.emplace_back("Content-Security-Policy",
                               "default-src 'none'; style-src 'unsafe-inline'; form-action 'self' vesk:");
    reply.headers.emplace_back("X-Frame-Options", "DENY");
    reply.headers.emplace_back("Referrer-Policy", "no-referrer");
}

Reply page(int status, std::string_view title, const std::string& content) {
    Reply reply = Reply::html(
        status,
        fmt::format("<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
                    "<meta name=\"viewport\" content=\"width=device-width\"><title>{}</title>"
                    "<style>body{{font-family:sans-serif;max-width:28em;margin:3em auto;padding:0 1em}}"
                    "label{{display:block;margin:1em 0}}input[type=text],input[type=email]{{width:100%}}"
                    "button{{margin:.3em .3em .3em 0}}.problem{{color:#a00}}</style></head>\n"
                    "<body><main><h1>{}</h1>\n{}</main></body></html>\n",
                    escapeHTML(title), escapeHTML(title), content));
    addPageHeaders(reply);
    return reply;
}

bool isChallenge(std::string_view text) {
    if (text.size() != 43)
        return false;
    for (char c : text)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_'))
            return false;
    return true;
}

struct SigninLink {
    std::string challenge;
    std::optional<std::string> state;
};

// The challenge and state of a sign-in request, or the 400 page.
SigninLink readLink(const Query& items) {
    auto challenge = items.get("challenge");
    if (!challenge || !isChallenge(*challenge))
        throw ApiError::badRequest(invalidLink);
    SigninLink link{*challenge, std::nullopt};
    if (auto state = items.get("state"); state && !state->empty()) {
        if (utf16Length(*state) > 512)
            throw ApiError::badRequest(invalidLink);
        link.state = std::move(*state);
    }
    return link;
}

Query readItems(std::string_view text) {
    try {
        return Query::parse(text);
    } catch (const ApiError&) {
        throw ApiError::badRequest(invalidLink);
    }
}

Reply signinForm(Database& db, const SigninLink& link, int status, const std::string& problem,
                 const std::string& name, const std::string& email) {
    std::string content;
    if (!problem.empty())
        content += fmt::format("<p class=\"problem\">{}</p>\n", escapeHTML(problem));
    content += "<form method=\"post\" action=\"/signin\">\n";
    content +=
        fmt::format("<input type=\"hidden\" name=\"challenge\" value=\"{}\">\n", escapeHTML(link.challenge));
    if (link.state)
        content +=
            fmt::format("<input type=\"hidden\" name=\"state\" value=\"{}\">\n", escapeHTML(*link.state));
    auto accounts = db.query("SELECT id, name FROM accounts ORDER BY created, rowid");
    std::string buttons;
    while (accounts.step())
        buttons +=
            fmt::format("<button type=\"submit\" name=\"account\" value=\"{}\" formnovalidate>{}</button>\n",
                        escapeHTML(accounts.text(0)), escapeHTML(accounts.text(1)));
    if (!buttons.empty())
        content += "<p>Continue as:</p>\n" + buttons + "<p>Or sign in with another name:</p>\n";
    content += fmt::format("<label>Your name <input type=\"text\" name=\"name\" maxlength=\"80\" required "
                           "value=\"{}\"></label>\n",
                           escapeHTML(name));
    content += fmt::format("<label>Email (optional) <input type=\"email\" name=\"email\" maxlength=\"254\" "
                           "value=\"{}\"></label>\n",
                           escapeHTML(email));
    content += "<button type=\"submit\">Continue</button>\n</form>\n";
    return page(status, "Sign in to Vesk", content);
}

std::string nameProblem(const std::string& trimmed) {
    auto length = utf16Length(trimmed);
    if (length < 1 || length > 80)
        return "Enter your name (1 to 80 characters).";
    if (hasControlCharacter(trimmed))
        return "Your name cannot hold control characters.";
    return {};
}

Reply getSignin(Call& call) {
    auto mark = call.http.target.find('?');
    if (mark == std::string::npos)
        throw ApiError::badRequest(invalidLink);
    SigninLink link = readLink(readItems(std::string_view(call.http.target).substr(mark + 1)));
    return signinForm(call.db, link, 200, {}, {}, {});
}

Reply postSignin(Call& call) {
    Query form = readItems(call.body());
    SigninLink link = readLink(form);
    std::string accountId;
    if (auto account = form.get("account")) {
        auto row = call.db.query("SELECT id FROM accounts WHERE id = ?", *account);
        if (!row.step())
            throw ApiError::badRequest("That account no longer exists.");
        accountId = *account;
    } else {
        std::string name = trim(form.get("name").value_or(""));
        std::string email = trim(form.get("email").value_or(""));
        std::string problem = nameProblem(name);
        if (problem.empty() && !email.empty() &&
            (utf16Length(email) > 254 || std::count(email.begin(), email.end(), '@') != 1 ||
             hasControlCharacter(email)))
            problem = "Enter an email address with one @, or leave the field empty.";
        if (!problem.empty())
            return signinForm(call.db, link, 400, problem, name, email);
        accountId = *findOrCreateAccount(call.db, name, call.now, problem);
        if (!email.empty())
            call.db.query("UPDATE accounts SET email = ? WHERE id = ?", email, accountId).run();
    }
    deleteOldCodes(call.db, call.now);
    std::string code = randomToken();
    call.db
        .query("INSERT INTO signin_codes (code_hash, account_id, challenge, expires, used) VALUES (?, ?, ?, "
               "?, 0)",
               sha256Hex(code), accountId, link.challenge, call.now + codeLifetime)
        .run();
    std::string location = "vesk://signin?code=" + code;
    if (link.state)
        location += "&state=" + percentEncode(*link.state);
    Reply reply = page(
        303, "Sign in to Vesk",
        fmt::format("<p><a href=\"{}\">If Vesk did not open, click here.</a></p>\n", escapeHTML(location)));
    reply.headers.emplace_back("Location", location);
    return reply;
}

Reply postToken(Call& call) {
    Fields body = call.fields();
    std::string code = body.requiredString("code");
    std::string verifier = body.requiredString("verifier");
    auto row = call.db.query(
        "SELECT account_id, challenge, expires, used FROM signin_codes WHERE code_hash = ?", sha256Hex(code));
    if (!row.step())
        throw ApiError::invalidGrant("This sign-in code is unknown. Sign in again.");
    std::string accountId = row.text(0), challenge = row.text(1);
    Millis expires = row.integer(2);
    bool used = row.integer(3) != 0;
    if (used)
        throw ApiError::invalidGrant("This sign-in code was already used. Sign in again.");
    if (call.now >= expires)
        throw ApiError::invalidGrant("This sign-in code has expired. Sign in again.");
    call.db.query("UPDATE signin_codes SET used = 1 WHERE code_hash = ?", sha256Hex(code)).run();
    if (pkceChallenge(verifier) != challenge) {
        // The code burns with the failed proof: this reply commits.
        ApiError error = ApiError::invalidGrant("The sign-in proof does not match. Sign in again.");
        Reply reply = Reply::json(error.body());
        reply.status = error.status();
        return reply;
    }
    std::string token = openSession(call.db, accountId, call.now);
    JSONObject response;
    response.set("token", token);
    response.set("account", accountJSON(call.db, accountId));
    return Reply::json(response);
}

std::optional<std::string> bearerToken(const httplib::Request& req) {
    if (!req.has_header("Authorization"))
        return std::nullopt;
    std::string value = req.get_header_value("Authorization");
    if (value.size() < 8 || value[6] != ' ' || !equalsIgnoringASCIICase(value.substr(0, 6), "bearer"))
        return std::nullopt;
    std::string token = value.substr(7);
    if (token.empty() || token.front() == ' ')
        return std::nullopt;
    return token;
}

Reply deleteSession(Call& call) {
    call.db.query("DELETE FROM sessions WHERE token_hash = ?", sha256Hex(*bearerToken(call.http))).run();
    return Reply::noContent();
}

} // namespace

std::string pkceChallenge(std::string_view verifier) {
    const auto digest = sha256(verifier);
    return base64URL(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

Reply signinErrorPage(int status, const std::string& detail) {
    return page(status, "Sign in to Vesk", fmt::format("<p class=\"problem\">{}</p>\n", escapeHTML(detail)));
}

std::string authenticate(const Call& call) {
    auto token = bearerToken(call.http);
    if (!token)
        throw ApiError::unauthorized();
    auto row = call.db.query("SELECT account_id FROM sessions WHERE token_hash = ?", sha256Hex(*token));
    if (!row.step())
        throw ApiError::unauthorized();
    return row.text(0);
}

JSONValue accountJSON(Database& db, const std::string& accountId) {
    auto row = db.query("SELECT name, email FROM accounts WHERE id = ?", accountId);
    if (!row.step())
        throw ApiError::unauthorized();
    JSONObject account{{"id", accountId}, {"name", row.text(0)}};
    if (auto email = row.optionalText(1))
        account.set("email", *email);
    return account;
}

std::optional<std::string> findOrCreateAccount(Database& db, const std::string& name, Millis now,
                                               std::string& problem) {
    std::string trimmed = trim(name);
    problem = nameProblem(trimmed);
    if (!problem.empty())
        return std::nullopt;
    std::string key = foldKey(trimmed);
    auto row = db.query("SELECT id FROM accounts WHERE name_key = ?", key);
    if (row.step())
        return row.text(0);
    std::string id = newId('a');
    db.query("INSERT INTO accounts (id, name, name_key, created) VALUES (?, ?, ?, ?)", id, trimmed, key, now)
        .run();
    return id;
}

std::string openSession(Database& db, const std::string& accountId, Millis now) {
    std::string token = randomToken();
    db.query("INSERT INTO sessions (token_hash, account_id, created) VALUES (?, ?, ?)", sha256Hex(token),
             accountId, now)
        .run();
    return token;
}

void deleteOldCodes(Database& db, Millis now) {
    db.query("DELETE FROM signin_codes WHERE expires < ?", now - day).run();
}

void addAuthRoutes(Router& router) {
    router.add({"GET", "/signin", Access::site, Work::read, 0, getSignin});
    router.add({"POST", "/signin", Access::site, Work::write, signinFormLimit, postSignin});
    router.add({"POST", "auth/token", Access::open, Work::write, apiBodyLimit, postToken});
    router.add({"DELETE", "auth/session", Access::bearer, Work::write, apiBodyLimit, deleteSession});
}

} // namespace vesk::server
