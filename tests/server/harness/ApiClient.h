#pragma once

// Driving the built vesk-server (a test::LocalService) over HTTP in black-box tests.

#include "service/JSONValue.h"
#include "support/LocalService.h"

#include <httplib.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vesk {
// GoogleTest shows JSON values as their text.
void PrintTo(const JSONValue& value, std::ostream* out);
} // namespace vesk

namespace vesk::test {

// The built vesk-server, for test::LocalService.
extern const std::string serverProgram;

struct Response {
    int status = 0;
    std::string body;
    httplib::Headers headers;

    JSONValue json() const; // fails the test when the body is not JSON
    std::string header(const std::string& name) const;
};

// Sends raw bytes on a new connection and returns the one response the server gives.
std::string rawExchange(int port, const std::string& request);

// Literal JSON text written in a test.
JSONValue json(std::string_view text);

// HTTP against one server with one account's token (or none).
class Api {
public:
    Api(const LocalService& server, std::string token = {})
        : port_(server.port()), token_(std::move(token)) {}
    Api(int port, std::string token) : port_(port), token_(std::move(token)) {}

    Response get(const std::string& path, const httplib::Headers& headers = {}) const;
    Response post(const std::string& path, const std::string& body,
                  const httplib::Headers& headers = {}) const;
    Response put(const std::string& path, const std::string& body,
                 const httplib::Headers& headers = {}) const;
    Response patch(const std::string& path, const std::string& body,
                   const httplib::Headers& headers = {}) const;
    Response del(const std::string& path, const httplib::Headers& headers = {}) const;
    // Any method and raw target (path below the server's root, e.g. "/api/materials").
    Response send(const std::string& method, const std::string& target, const std::string& body,
                  httplib::Headers headers) const;

    const std::string& token() const { return token_; }

private:
    int port_;
    std::string token_;
};

// The string member of an object (empty when missing), and a member by key path ("account.id").
std::string text(const JSONValue& value, std::string_view path);
const JSONValue& at(const JSONValue& value, std::string_view path);

// The RFC 7636 example pair.
inline constexpr const char* pkceVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
inline constexpr const char* pkceChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";

// POST /signin with this name: the sign-in code from the redirect (empty when there is none).
std::string signinCode(const LocalService& server, const std::string& name);
// The whole browser sign-in: page form, code, token exchange. Returns the token.
std::string signIn(const LocalService& server, const std::string& name);

} // namespace vesk::test
