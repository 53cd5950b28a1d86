#include "RecordTesting.h"
#include "service/Account.h"

using namespace vesk;
using namespace vesk::testing;

TEST(AccountRecords, FixturesReadAndWriteBack) {
    expectFixtureRoundTrips(
        "account.json", {recordCase<ApiError>("ApiError"), recordCase<Usage>("Usage"),
                         recordCase<AllowanceSpent>("AllowanceSpent"), recordCase<Account>("Account"),
                         recordCase<TokenRequest>("TokenRequest"), recordCase<TokenResponse>("TokenResponse"),
                         recordCase<AccountUsage>("AccountUsage"), recordCase<Profile>("Profile"),
                         recordCase<LanguageGoal>("LanguageGoal")});
}

TEST(AccountRecords, AbsentAndNullOptionalsReadTheSame) {
    EXPECT_EQ(decodeJSON<ApiError>(R"({"error":"x","detail":null})"), (ApiError{"x", std::nullopt}));
    EXPECT_EQ(decodeJSON<ApiError>(R"({"error":"x"})"), (ApiError{"x", std::nullopt}));

    // The saved account leaves out what the sign-in left null.
    auto signedIn =
        decodeJSON<TokenResponse>(R"({"token":"s","account":{"id":"a","email":null,"name":"Ana"}})");
    EXPECT_EQ(signedIn.account, (Account{"a", std::nullopt, "Ana"}));
    EXPECT_EQ(encodeJSON(signedIn.account), R"({"id":"a","name":"Ana"})");

    EXPECT_EQ(encodeJSON(LanguageGoal{"nl", std::nullopt, std::nullopt}), R"({"lang":"nl"})");
}

TEST(AccountRecords, UnknownKeysAreIgnoredAndWholeNumbersRead) {
    auto usage = decodeJSON<AccountUsage>(
        R"({"account":{"id":"a","plan":"free"},"providers":[],"replies_this_month":1,"materials":2.0,"cards":3,)"
        R"("reviews":4,"images_nominated":5,"usage":{"spent":6,"allowance":7e6},"extra":[1]})");
    EXPECT_EQ(usage, (AccountUsage{{"a"}, {}, 1, 2, 3, 4, 5, {6, 7000000}}));
    EXPECT_EQ(decodeJSON<Profile>(R"({"support":"en","voice":"v","languages":[]})").languages.size(), 0u);
}

TEST(AccountRecords, BadBodiesFailWithThePath) {
    expectFailures({
        {readFailure<AccountUsage>,
         R"({"account":{"id":"a"},"providers":[],"repliesThisMonth":1,"materials":0,"cards":0,"reviews":0,)"
         R"("images_nominated":0,"usage":{"spent":0,"allowance":0}})",
         R"(missing "replies_this_month" at the top)"},
        {readFailure<AccountUsage>,
         R"({"account":{"id":"a"},"providers":["x",1],"replies_this_month":1,"materials":0,"cards":0,"reviews":0,)"
         R"("images_nominated":0,"usage":{"spent":0,"allowance":0}})",
         "wrong type at providers.1: expected String"},
        {readFailure<AccountUsage>,
         R"({"account":{"id":"a"},"providers":[],"replies_this_month":1,"materials":0,"cards":0,"reviews":0,)"
         R"("images_nominated":0,"usage":{"spent":0,"allowance":true}})",
         "wrong type at usage.allowance: expected Int"},
        {readFailure<Profile>, R"({"support":"en","languages":[]})", R"(missing "voice" at the top)"},
        {readFailure<Profile>,
         R"({"support":"en","voice":"v","languages":[{"lang":"nl"},{"lang":"ja","level":2}]})",
         "wrong type at languages.1.level: expected String"},
        {readFailure<Profile>, R"({"support":"en","voice":"v","languages":null})",
         "null at languages: expected Array"},
        {readFailure<Usage>, R"({"spent":1.5,"allowance":2})", "wrong type at spent: expected Int"},
        {readFailure<Usage>, R"({"spent":"2","allowance":2})", "wrong type at spent: expected Int"},
        {readFailure<Usage>, R"({"spent":9223372036854775808,"allowance":2})",
         "wrong type at spent: expected Int"},
        {readFailure<ApiError>, R"({"error":null})", "null at error: expected String"},
        {readFailure<ApiError>, R"({"error":"x","detail":5})", "wrong type at detail: expected String"},
        {readFailure<ApiError>, R"(["error"])", "wrong type at the top: expected ApiError"},
        {readFailure<TokenResponse>, R"({"token":"s","account":{"email":"a@b"}})",
         R"(missing "id" at account)"},
    });
}
