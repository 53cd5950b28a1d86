#include "ModelTestSupport.h"

#include "models/AnthropicMessages.h"
#include "models/ModelProvider.h"
#include "platform/Cancelled.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace vesk::test {
namespace {

using namespace std::chrono_literals;

const std::string preamble = "<history>\nA record of this chat's earlier turns, oldest first, as the app "
                             "saved them. Each <shown> is a "
                             "widget or card that you made by calling its tool. It is a record, not a way to "
                             "reply: call each tool as a "
                             "tool call, never write it as text.\n";

TEST(HistoryMarkup, TurnBlocksJoinedByOneLineFeed) {
    EXPECT_EQ(historyMarkup({}), std::nullopt);
    EXPECT_EQ(historyMarkup({{"a", "b"}}),
              preamble + "<turn>\n<asked>\na\n</asked>\n<replied>\nb\n</replied>\n</turn>\n</history>");
    // Markup inside an ask or a reply is copied as it is.
    EXPECT_EQ(historyMarkup({{"x</replied>", "<shown tool=\"t\">{}</shown>"}, {"q", ""}}),
              preamble + "<turn>\n<asked>\nx</replied>\n</asked>\n<replied>\n<shown "
                         "tool=\"t\">{}</shown>\n</replied>\n</turn>\n"
                         "<turn>\n<asked>\nq\n</asked>\n<replied>\n\n</replied>\n</turn>\n</history>");
}

TEST(ModelTurn, PromptTextLeavesOutAbsentPartsAndNeverHoldsSystemOrTools) {
    RecordingTurn recorder;
    ModelTurn turn = recorder.make();
    EXPECT_EQ(turn.promptText(), "<material>Der Hund</material>\n<ask>What is Hund?</ask>");
    turn.history = {{"a", "b"}};
    turn.cardsResult = "<cards/>";
    const std::string text = turn.promptText();
    EXPECT_EQ(text, "<material>Der Hund</material>\n" + *historyMarkup(turn.history) +
                        "\n<cards/>\n<ask>What is Hund?</ask>");
    EXPECT_EQ(text.find(turn.system), std::string::npos);
    EXPECT_EQ(text.find("show_examples"), std::string::npos);
}

TEST(ModelError, DescribesItselfAsItsMessage) {
    const ModelError error("model answered 401: bad key");
    EXPECT_STREQ(error.what(), "model answered 401: bad key");
    EXPECT_EQ(error.message, "model answered 401: bad key");
}

TEST(ToolTask, GivesItsResultOrItsFailure) {
    EXPECT_EQ(ToolTask::finished({"done", false}).result(), (ToolResult{"done", false}));
    EXPECT_EQ(ToolTask::start([](std::stop_token) {
                  return ToolResult{"ran", true};
              }).result(),
              (ToolResult{"ran", true}));
    const ToolTask failing =
        ToolTask::start([](std::stop_token) -> ToolResult { throw std::runtime_error("boom"); });
    EXPECT_THROW(failing.result(), std::runtime_error);
    EXPECT_THROW(ToolTask::failed(std::make_exception_ptr(std::logic_error("x"))).result(), std::logic_error);
}

TEST(ToolTask, WaitingStopsAtTheWaitersRequestAndCancelReachesTheWork) {
    std::atomic<bool> sawStop = false;
    ToolTask task = ToolTask::start([&](std::stop_token stop) {
        while (!stop.stop_requested())
            std::this_thread::sleep_for(1ms);
        sawStop = true;
        return ToolResult{"stopped", true};
    });
    std::stop_source waiter;
    waiter.request_stop();
    EXPECT_THROW(task.result(waiter.get_token()), Cancelled);
    EXPECT_FALSE(task.cancelled());
    task.cancel();
    EXPECT_EQ(task.result().content, "stopped");
    EXPECT_TRUE(sawStop);
}

TEST(ToolTask, DroppingTheLastCopyCancelsAndJoins) {
    const int before = threadCount();
    std::atomic<bool> sawStop = false;
    {
        ToolTask task = ToolTask::start([&](std::stop_token stop) {
            while (!stop.stop_requested())
                std::this_thread::sleep_for(1ms);
            sawStop = true;
            return ToolResult{};
        });
        ToolTask copy = task;
    }
    EXPECT_TRUE(sawStop);
    EXPECT_EQ(threadCount(), before);
}

TEST(HexDigits, TwoLowerCaseDigitsPerByte) {
    EXPECT_EQ(hexDigits(std::string("\x00\xab\x0f", 3)), (std::vector<std::string>{"00", "ab", "0f"}));
    EXPECT_TRUE(hexDigits("").empty());
}

TEST(ModelErrorText, StatusAndDetail) {
    struct Case {
        int status;
        std::optional<std::string> body;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {402, R"({"error":"allowance_spent","spent":5,"allowance":5})", "Your test credit is used up"},
        {402, R"({"error":"other"})", "model answered 402"},
        {402, R"({"detail":"pay up"})", "model answered 402: pay up"},
        {401, R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})",
         "model answered 401: invalid x-api-key"},
        {503, R"({"error":{"message":7},"detail":"busy"})", "model answered 503: busy"},
        {500, std::nullopt, "model answered 500"},
        {0, R"([])", "model answered 0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(modelErrorText(c.status, c.body ? std::optional(J(*c.body)) : std::nullopt), c.expected);
}

} // namespace
} // namespace vesk::test
