#pragma once

// Error, sign-in, account and profile records of the service.

#include "service/Coding.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

// The body of every service reply with a status of 400 or more.
struct ApiError {
    std::string error;
    std::optional<std::string> detail;

    static constexpr auto coding() {
        return record("ApiError", field("error", &ApiError::error), field("detail", &ApiError::detail));
    }
    bool operator==(const ApiError&) const = default;
};

// The test credit of the hosted model connection, in millionths of a US dollar.
struct Usage {
    std::int64_t spent = 0;
    std::int64_t allowance = 0;

    static constexpr auto coding() {
        return record("Usage", field("spent", &Usage::spent), field("allowance", &Usage::allowance));
    }
    bool operator==(const Usage&) const = default;
};

// A refusal because the test credit is used up.
struct AllowanceSpent {
    std::string error;
    std::optional<std::string> detail;
    std::int64_t spent = 0;
    std::int64_t allowance = 0;

    static constexpr auto coding() {
        return record("AllowanceSpent", field("error", &AllowanceSpent::error),
                      field("detail", &AllowanceSpent::detail), field("spent", &AllowanceSpent::spent),
                      field("allowance", &AllowanceSpent::allowance));
    }
    bool operator==(const AllowanceSpent&) const = default;
};

struct Account {
    std::string id;
    std::optional<std::string> email;
    std::optional<std::string> name;

    static constexpr auto coding() {
        return record("Account", field("id", &Account::id), field("email", &Account::email),
                      field("name", &Account::name));
    }
    bool operator==(const Account&) const = default;
};

// The sign-in token exchange: the one-time code and the proof-key verifier.
struct TokenRequest {
    std::string code;
    std::string verifier;

    static constexpr auto coding() {
        return record("TokenRequest", field("code", &TokenRequest::code),
                      field("verifier", &TokenRequest::verifier));
    }
    bool operator==(const TokenRequest&) const = default;
};

struct TokenResponse {
    std::string token;
    Account account;

    static constexpr auto coding() {
        return record("TokenResponse", field("token", &TokenResponse::token),
                      field("account", &TokenResponse::account));
    }
    bool operator==(const TokenResponse&) const = default;
};

// The reply of the account endpoint.
struct AccountUsage {
    Account account;
    std::vector<std::string> providers;
    std::int64_t repliesThisMonth = 0;
    std::int64_t materials = 0;
    std::int64_t cards = 0;
    std::int64_t reviews = 0;
    std::int64_t imagesNominated = 0;
    Usage usage;

    static constexpr auto coding() {
        return record("AccountUsage", field("account", &AccountUsage::account),
                      field("providers", &AccountUsage::providers),
                      field("replies_this_month", &AccountUsage::repliesThisMonth),
                      field("materials", &AccountUsage::materials), field("cards", &AccountUsage::cards),
                      field("reviews", &AccountUsage::reviews),
                      field("images_nominated", &AccountUsage::imagesNominated),
                      field("usage", &AccountUsage::usage));
    }
    bool operator==(const AccountUsage&) const = default;
};

// One language of the profile with the learner's goal in it.
struct LanguageGoal {
    std::string lang;
    std::optional<std::string> level;
    std::optional<std::string> exam;

    static constexpr auto coding() {
        return record("LanguageGoal", field("lang", &LanguageGoal::lang),
                      field("level", &LanguageGoal::level), field("exam", &LanguageGoal::exam));
    }
    bool operator==(const LanguageGoal&) const = default;
};

// The learner's profile, read and saved whole.
struct Profile {
    std::string support;
    std::string voice;
    std::vector<LanguageGoal> languages;

    static constexpr auto coding() {
        return record("Profile", field("support", &Profile::support), field("voice", &Profile::voice),
                      field("languages", &Profile::languages));
    }
    bool operator==(const Profile&) const = default;
};

} // namespace vesk
