#pragma once

// The error a request ends with: its status, its short code and the learner's sentence. Thrown anywhere
// inside a handler; the router rolls the transaction back and writes it as an ApiError body.

#include "service/JSONValue.h"

#include <exception>
#include <string>

namespace vesk::server {

class ApiError : public std::exception {
public:
    ApiError(int status, std::string code, std::string detail)
        : status_(status), code_(std::move(code)), detail_(std::move(detail)) {}

    static ApiError badRequest(std::string detail) { return {400, "bad_request", std::move(detail)}; }
    static ApiError invalidGrant(std::string detail) { return {400, "invalid_grant", std::move(detail)}; }
    static ApiError unauthorized() { return {401, "unauthorized", "Sign in to Vesk again."}; }
    static ApiError badHost() { return {403, "bad_host", "This service answers only on its own address."}; }
    static ApiError notFound(std::string detail) { return {404, "not_found", std::move(detail)}; }
    static ApiError tooLarge(std::string detail) { return {413, "too_large", std::move(detail)}; }
    static ApiError invalid(std::string detail) { return {422, "invalid", std::move(detail)}; }
    static ApiError tooLong(std::string detail) { return {422, "too_long", std::move(detail)}; }
    static ApiError emptyText(std::string detail) { return {422, "empty_text", std::move(detail)}; }
    static ApiError busy() { return {503, "busy", "The Vesk service is busy; try again."}; }

    int status() const { return status_; }
    const std::string& code() const { return code_; }
    const std::string& detail() const { return detail_; }
    const char* what() const noexcept override { return detail_.c_str(); }

    // Members written beside error and detail (AllowanceSpent carries spent and allowance).
    JSONObject& extra() { return extra_; }
    const JSONObject& extra() const { return extra_; }

    // {"error": code, "detail": detail, ...extra}
    JSONValue body() const;

private:
    int status_;
    std::string code_;
    std::string detail_;
    JSONObject extra_;
};

} // namespace vesk::server
