#include "ModelTestSupport.h"

#include "models/ModelFailure.h"
#include "models/ToolLoop.h"
#include "platform/Cancelled.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

namespace vesk::test {
namespace {

using namespace std::chrono_literals;

// The model side of a loop run: one scripted stream per round, and every request it was sent.
class ScriptedRounds {
public:
    void add(std::vector<ModelEvent> events, std::exception_ptr error = nullptr) {
        rounds_.push_back([events, error] { return ModelStream::of(events, error); });
    }
    void add(std::function<ModelStream()> make) { rounds_.push_back(std::move(make)); }

    StreamFunction function() {
        return [this](const std::string& system, const std::vector<JSONValue>& messages,
                      const std::vector<JSONValue>& tools) {
            systems.push_back(system);
            requests.push_back(messages);
            definitions = tools;
            if (requests.size() > rounds_.size())
                return ModelStream::failed(std::make_exception_ptr(std::runtime_error("no round scripted")));
            return rounds_[requests.size() - 1]();
        };
    }

    // The content of the last message of the n-th request.
    JSONValue lastMessageContent(std::size_t request) const {
        return *requests.at(request).back().member("content");
    }

    std::vector<std::string> systems;
    std::vector<std::vector<JSONValue>> requests;
    std::vector<JSONValue> definitions;

private:
    std::vector<std::function<ModelStream()>> rounds_;
};

// A tool task that runs until it is cancelled, and tells whether it was. It keeps a copy of the task, as the
// engine does, so only an explicit cancel stops it.
struct WaitingTask {
    std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
    ToolTask kept;
    ToolTask start() {
        kept = ToolTask::start([flag = cancelled](std::stop_token stop) {
            while (!stop.stop_requested())
                std::this_thread::sleep_for(1ms);
            *flag = true;
            return ToolResult{"stopped", true};
        });
        return kept;
    }
    bool wasCancelled() const {
        if (kept.valid() && kept.cancelled())
            kept.result();
        return *cancelled;
    }
};

TEST(ToolLoop, FirstRequestHoldsSubjectHistoryCardsAndAsk) {
    RecordingTurn recorder;
    ModelTurn turn = recorder.make();
    turn.history = {{"Was ist das?", "Ein Hund."}};
    turn.cardsResult = "<cards>added Hund</cards>";
    ScriptedRounds model;
    model.add({textEvent("Hi"), messageEvent({textBlock("Hi")}, "end_turn")});

    toolLoop(turn, model.function(), {});

    ASSERT_EQ(model.requests.size(), 1u);
    const JSONValue expected = JSONValue::Array{
        JSONObject{{"role", "user"},
                   {"content", JSONValue::Array{contentTextBlock(turn.subject, true),
                                                contentTextBlock(*historyMarkup(turn.history), false),
                                                textBlock(*turn.cardsResult), textBlock(turn.ask)}}}};
    EXPECT_EQ(JSONValue(model.requests[0]), expected);
    EXPECT_EQ(model.systems[0], "You are a tutor.");
    ASSERT_EQ(model.definitions.size(), 3u);
    EXPECT_EQ(model.definitions[1], turn.tools[1].toolDefinition());
    EXPECT_EQ(recorder.texts(), std::vector<std::string>{"Hi"});
}

TEST(ToolLoop, OnlyTheSubjectIsCachedAndItLeadsEveryRequest) {
    RecordingTurn recorder;
    ModelTurn turn = recorder.make();
    ScriptedRounds model;
    for (int round = 1; round <= 2; ++round) {
        const std::string id = "toolu_" + std::to_string(round);
        model.add({textEvent("Look."), toolUseEvent(id, "read_material"),
                   messageEvent({textBlock("Look."), toolUseBlock(id, "read_material")}, "tool_use")});
    }
    model.add({textEvent("Done."), messageEvent({textBlock("Done.")}, "end_turn")});

    toolLoop(turn, model.function(), {});

    ASSERT_EQ(model.requests.size(), 3u);
    for (const auto& request : model.requests) {
        const std::string text = JSONValue(request).write();
        std::size_t marks = 0;
        for (std::size_t at = text.find("cache_control"); at != std::string::npos;
             at = text.find("cache_control", at + 1))
            ++marks;
        EXPECT_EQ(marks, 1u);
        EXPECT_EQ(request[0].member("content")->arrayValue()->front(), contentTextBlock(turn.subject, true));
    }
    // user, assistant, user: the results of round 1 follow the assistant message that asked for them.
    const auto& third = model.requests[2];
    ASSERT_EQ(third.size(), 5u);
    EXPECT_EQ(third[1], J(R"({"role":"assistant","content":[{"type":"text","text":"Look."},
        {"type":"tool_use","id":"toolu_1","name":"read_material","input":{}}]})"));
    EXPECT_EQ(third[2], J(R"({"role":"user","content":[{"type":"tool_result","tool_use_id":"toolu_1",
        "content":"ok read_material"}]})"));
    EXPECT_EQ(recorder.shown(), "Look.\nLook.\nDone.");
}

TEST(ToolLoop, SeparatorOnlyAfterEarlierText) {
    struct Case {
        std::string firstText;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"One.", {"One.", "\n", "Two."}},
        {"", {"Two."}},
    };
    for (const auto& c : cases) {
        RecordingTurn recorder;
        ModelTurn turn = recorder.make();
        ScriptedRounds model;
        std::vector<ModelEvent> first;
        if (!c.firstText.empty())
            first.push_back(textEvent(c.firstText));
        first.push_back(toolUseEvent("a", "show_examples"));
        first.push_back(messageEvent({toolUseBlock("a", "show_examples")}, "tool_use"));
        model.add(first);
        model.add({textEvent(""), textEvent("Two."), messageEvent({textBlock("Two.")}, "end_turn")});

        toolLoop(turn, model.function(), {});
        EXPECT_EQ(recorder.texts(), c.expected) << c.firstText;
    }
}

TEST(ToolLoop, ToolsStartWhileStreamingAndAreAnsweredInMessageOrder) {
    RecordingTurn recorder;
    std::promise<void> fastDone;
    std::shared_future<void> fastDoneFuture = fastDone.get_future().share();
    std::promise<void> secondStarted;
    recorder.onCall = [&](const std::string& name, const JSONValue& input) {
        if (name == "read_material") {
            // The first call finishes only after the second one did.
            return ToolTask::start([fastDoneFuture](std::stop_token) {
                fastDoneFuture.wait();
                return ToolResult{"slow", false};
            });
        }
        secondStarted.set_value();
        return ToolTask::start([&fastDone, input](std::stop_token) {
            fastDone.set_value();
            return ToolResult{"bad input " + jsonString(input), true};
        });
    };
    ModelTurn turn = recorder.make();
    ScriptedRounds model;
    std::atomic<bool> startedBeforeEnd = false;
    auto secondStartedFuture = secondStarted.get_future();
    model.add([&] {
        return ModelStream::start([&](Channel<ModelEvent>& out, std::stop_token) {
            out.send(toolStartEvent("read_material"));
            out.send(toolUseEvent("t1", "read_material"));
            out.send(toolStartEvent("show_examples"));
            out.send(toolUseEvent("t2", "show_examples", J(R"({"n":2})")));
            // The message comes only once the second call runs: the loop must not wait for the end.
            startedBeforeEnd = secondStartedFuture.wait_for(20s) == std::future_status::ready;
            out.send(messageEvent(
                {toolUseBlock("t1", "read_material"), toolUseBlock("t2", "show_examples", J(R"({"n":2})"))},
                "tool_use"));
        });
    });
    model.add({messageEvent({textBlock("Fine.")}, "end_turn")});

    toolLoop(turn, model.function(), {});

    EXPECT_TRUE(startedBeforeEnd);
    EXPECT_EQ(recorder.started(), (std::vector<std::string>{"read_material", "show_examples"}));
    EXPECT_EQ(model.lastMessageContent(1), J(R"([
        {"type":"tool_result","tool_use_id":"t1","content":"slow"},
        {"type":"tool_result","tool_use_id":"t2","content":"bad input {\"n\":2}","is_error":true}])"));
}

TEST(ToolLoop, ToolUseOnlyInTheMessageIsStartedLate) {
    RecordingTurn recorder;
    ModelTurn turn = recorder.make();
    ScriptedRounds model;
    model.add({messageEvent({toolUseBlock("late", "suggest_cards", J(R"({"cards":[]})"))}, "tool_use")});
    model.add({messageEvent({textBlock("Saved.")}, "end_turn")});

    toolLoop(turn, model.function(), {});

    EXPECT_TRUE(recorder.started().empty());
    ASSERT_EQ(recorder.calls().size(), 1u);
    EXPECT_EQ(recorder.calls()[0].second, J(R"({"cards":[]})"));
    EXPECT_EQ(model.lastMessageContent(1),
              J(R"([{"type":"tool_result","tool_use_id":"late","content":"ok suggest_cards"}])"));
}

TEST(ToolLoop, StrayAndReplacedCallsAreCancelled) {
    RecordingTurn recorder;
    WaitingTask stray, replaced;
    int calls = 0;
    recorder.onCall = [&](const std::string& name, const JSONValue&) {
        ++calls;
        if (calls == 1)
            return stray.start();
        if (calls == 2)
            return replaced.start();
        return ToolTask::finished({"ok " + name, false});
    };
    ModelTurn turn = recorder.make();
    ScriptedRounds model;
    model.add({toolUseEvent("gone", "read_material"), toolUseEvent("same", "read_material"),
               toolUseEvent("same", "show_examples"),
               messageEvent({toolUseBlock("same", "show_examples")}, "tool_use")});
    model.add({messageEvent({}, "end_turn")});

    toolLoop(turn, model.function(), {});

    EXPECT_TRUE(stray.wasCancelled());
    EXPECT_TRUE(replaced.wasCancelled());
    EXPECT_EQ(model.lastMessageContent(1),
              J(R"([{"type":"tool_result","tool_use_id":"same","content":"ok show_examples"}])"));
}

TEST(ToolLoop, EndsWithoutMessageAfterShowingText) {
    RecordingTurn recorder;
    ModelTurn turn = recorder.make();
    ScriptedRounds model;
    model.add({textEvent("Just text")});
    toolLoop(turn, model.function(), {});
    EXPECT_EQ(recorder.shown(), "Just text");
    EXPECT_EQ(model.requests.size(), 1u);
}

TEST(ToolLoop, TokenLimit) {
    {
        RecordingTurn recorder;
        ModelTurn turn = recorder.make();
        ScriptedRounds model;
        model.add({textEvent("Half a"), messageEvent({textBlock("Half a")}, "max_tokens")});
        try {
            toolLoop(turn, model.function(), {});
            FAIL() << "no failure";
        } catch (const ModelFailure& failure) {
            EXPECT_STREQ(failure.what(), "the reply hit the token limit");
        }
        EXPECT_EQ(recorder.shown(), "Half a");
    }
    {
        // With a tool use the call runs and the reply goes on.
        RecordingTurn recorder;
        ModelTurn turn = recorder.make();
        ScriptedRounds model;
        model.add({toolUseEvent("a", "read_material"),
                   messageEvent({toolUseBlock("a", "read_material")}, "max_tokens")});
        model.add({messageEvent({textBlock("ok")}, "end_turn")});
        toolLoop(turn, model.function(), {});
        EXPECT_EQ(model.requests.size(), 2u);
    }
}

TEST(ToolLoop, RoundLimit) {
    struct Case {
        std::string tool;
        bool fails;
    };
    for (const Case& c : {Case{"show_examples", false}, Case{"read_material", true}}) {
        RecordingTurn recorder;
        ModelTurn turn = recorder.make();
        ScriptedRounds model;
        for (int round = 1; round <= 11; ++round) {
            const std::string id = "r" + std::to_string(round);
            model.add({toolUseEvent(id, c.tool), messageEvent({toolUseBlock(id, c.tool)}, "tool_use")});
        }
        if (c.fails) {
            try {
                toolLoop(turn, model.function(), {});
                FAIL() << "no failure";
            } catch (const ModelFailure& failure) {
                EXPECT_STREQ(failure.what(), "the tutor still called tools after 10 rounds");
            }
        } else {
            toolLoop(turn, model.function(), {});
        }
        EXPECT_EQ(model.requests.size(), 10u) << c.tool;
        EXPECT_EQ(recorder.calls().size(), 10u) << c.tool;
    }
}

TEST(ToolLoop, CallsWrittenAsTextRunInOrderAndAreReported) {
    RecordingTurn recorder;
    recorder.onCall = [](const std::string& name, const JSONValue&) {
        if (name == "show_examples")
            return ToolTask::finished({"no examples given", true});
        return ToolTask::finished({"chapter 1", false});
    };
    ModelTurn turn = recorder.make();
    ScriptedRounds model;
    const std::string written =
        "Let me look.\n<invoke name=\"read_material\"><parameter name=\"part\">1</parameter></invoke>"
        "\n<shown tool=\"show_examples\">{\"items\":[]}</shown> Bye.";
    model.add({textEvent(written.substr(0, 20)), textEvent(written.substr(20)),
               messageEvent({J(R"({"type":"thinking","thinking":"hm"})"), textBlock(written)}, "end_turn")});
    model.add({textEvent("Sorry."), messageEvent({textBlock("Sorry.")}, "end_turn")});

    toolLoop(turn, model.function(), {});

    EXPECT_EQ(recorder.shown(), "Let me look.\nBye.\nSorry.");
    ASSERT_EQ(recorder.calls().size(), 2u);
    EXPECT_EQ(recorder.calls()[0].first, "read_material");
    EXPECT_EQ(recorder.calls()[0].second, J(R"({"part":1})"));
    EXPECT_TRUE(recorder.started().empty());
    const auto& second = model.requests.at(1);
    ASSERT_EQ(second.size(), 3u);
    // The model sees the text it showed, without its markup and without reasoning of a round with no tool
    // use.
    EXPECT_EQ(*second[1].member("content"), J(R"([{"type":"text","text":"Let me look.\nBye."}])"));
    EXPECT_EQ(*second[2].member("content"),
              JSONValue(JSONValue::Array{textBlock(
                  "Your last message wrote tool calls as text, not as tool calls. They ran as follows:\n"
                  "read_material: chapter 1\nshow_examples: error: no examples given\n"
                  "Call each tool as a tool call. Never write a call, its name or its input as text.")}));
}

TEST(ToolLoop, CallsWrittenAsTextThatAllShowEndTheReply) {
    RecordingTurn recorder;
    ModelTurn turn = recorder.make();
    ScriptedRounds model;
    const std::string written = "Here:<invoke name=\"show_examples\"></invoke>";
    model.add({textEvent(written), messageEvent({textBlock(written)}, "end_turn")});

    toolLoop(turn, model.function(), {});

    EXPECT_EQ(model.requests.size(), 1u);
    ASSERT_EQ(recorder.calls().size(), 1u);
    EXPECT_EQ(recorder.shown(), "Here:");
}

TEST(ToolLoop, MarkupThatNeverParsesIsDroppedAndReported) {
    RecordingTurn recorder;
    ModelTurn turn = recorder.make();
    ScriptedRounds model;
    // The tag's name is split across deltas; the call never closes.
    model.add({textEvent("<inv"), textEvent("oke name=\"show_examples\"><parameter name=\"a\">1"),
               messageEvent({textBlock("<invoke ...")}, "end_turn")});
    model.add({textEvent("Again."), messageEvent({textBlock("Again.")}, "end_turn")});

    toolLoop(turn, model.function(), {});

    EXPECT_EQ(recorder.shown(), "Again.");
    EXPECT_TRUE(recorder.calls().empty());
    const auto& second = model.requests.at(1);
    EXPECT_EQ(*second[1].member("content"), J(R"([{"type":"text","text":"[tool call markup removed]"}])"));
    EXPECT_EQ(*second[2].member("content"),
              JSONValue(JSONValue::Array{textBlock(
                  "Your last message wrote tool calls as text, not as tool calls. They ran as follows:\n"
                  "Markup that did not parse into a call was dropped; the learner did not see it.\n"
                  "Call each tool as a tool call. Never write a call, its name or its input as text.")}));
}

TEST(ToolLoop, AnUnfinishedTagNameIsShownAtTheEnd) {
    RecordingTurn recorder;
    ModelTurn turn = recorder.make();
    ScriptedRounds model;
    model.add({textEvent("See <invoke"), messageEvent({textBlock("See <invoke")}, "end_turn")});
    toolLoop(turn, model.function(), {});
    EXPECT_EQ(recorder.texts(), (std::vector<std::string>{"See ", "<invoke"}));
    EXPECT_EQ(model.requests.size(), 1u);
}

TEST(ToolLoop, FailuresPassThroughAndCancelOpenCalls) {
    {
        RecordingTurn recorder;
        WaitingTask open;
        recorder.onCall = [&](const std::string&, const JSONValue&) { return open.start(); };
        ModelTurn turn = recorder.make();
        ScriptedRounds model;
        model.add({toolUseEvent("a", "read_material")},
                  std::make_exception_ptr(ModelError("the model stream failed")));
        try {
            toolLoop(turn, model.function(), {});
            FAIL() << "no failure";
        } catch (const ModelError& e) {
            EXPECT_STREQ(e.what(), "the model stream failed");
        }
        EXPECT_TRUE(open.wasCancelled());
    }
    {
        RecordingTurn recorder;
        WaitingTask open;
        recorder.onCall = [&](const std::string& name, const JSONValue&) {
            if (name == "read_material")
                return ToolTask::failed(std::make_exception_ptr(std::runtime_error("service down")));
            return open.start();
        };
        ModelTurn turn = recorder.make();
        ScriptedRounds model;
        model.add({toolUseEvent("a", "read_material"), toolUseEvent("b", "show_examples"),
                   messageEvent({toolUseBlock("a", "read_material"), toolUseBlock("b", "show_examples")},
                                "tool_use")});
        EXPECT_THROW(toolLoop(turn, model.function(), {}), std::runtime_error);
        EXPECT_TRUE(open.wasCancelled());
    }
}

TEST(ToolLoop, StopEndsTheReplyWithCancelled) {
    // While the model is silent.
    {
        RecordingTurn recorder;
        ModelTurn turn = recorder.make();
        ScriptedRounds model;
        std::stop_source stop;
        model.add([&] {
            return ModelStream::start([&](Channel<ModelEvent>& out, std::stop_token producerStop) {
                out.send(textEvent("Thinking"));
                while (!producerStop.stop_requested())
                    std::this_thread::sleep_for(1ms);
            });
        });
        turn.text = [&](const std::string&) { stop.request_stop(); };
        EXPECT_THROW(toolLoop(turn, model.function(), stop.get_token()), Cancelled);
    }
    // While a tool runs.
    {
        RecordingTurn recorder;
        WaitingTask open;
        std::stop_source stop;
        recorder.onCall = [&](const std::string&, const JSONValue&) {
            stop.request_stop();
            return open.start();
        };
        ModelTurn turn = recorder.make();
        ScriptedRounds model;
        model.add({toolUseEvent("a", "read_material"),
                   messageEvent({toolUseBlock("a", "read_material")}, "tool_use")});
        EXPECT_THROW(toolLoop(turn, model.function(), stop.get_token()), Cancelled);
        EXPECT_TRUE(open.wasCancelled());
    }
}

TEST(ToolLoop, LogsEachRoundAndWhenItsCallsWereAnswered) {
    using testing::HasSubstr;
    RecordingTurn recorder;
    ModelTurn turn = recorder.make();
    ScriptedRounds model;
    model.add({toolUseEvent("a", "read_material"), toolUseEvent("b", "show_examples"),
               messageEvent({toolUseBlock("a", "read_material"), J(R"({"type":"tool_use","id":"c"})"),
                             toolUseBlock("b", "show_examples")},
                            "tool_use")});
    model.add({textEvent("x<invoke name=\"show_examples\"></invoke>"), messageEvent({}, "end_turn")});

    testing::internal::CaptureStderr();
    toolLoop(turn, model.function(), {});
    const std::string log = testing::internal::GetCapturedStderr();

    EXPECT_THAT(log, HasSubstr("vesk[tool-loop] info: round 1: stop tool_use, "));
    EXPECT_THAT(log, HasSubstr(" ms streamed, calls read_material show_examples\n"));
    EXPECT_THAT(log, HasSubstr("vesk[tool-loop] info: round 1: calls answered at "));
    EXPECT_THAT(log, HasSubstr("round 2: stop end_turn, "));
    EXPECT_THAT(log, HasSubstr(" ms streamed, calls  + calls written as text\n"));
    EXPECT_THAT(log, testing::Not(HasSubstr("round 2: calls answered")));
}

TEST(ToolLoop, AssistantContentOfARoundWithMarkup) {
    const JSONValue thinking = J(R"({"type":"thinking","thinking":"hm","signature":"s"})");
    const JSONValue use = toolUseBlock("a", "show_examples");
    const JSONValue odd = J(R"({"kind":"none"})");
    struct Case {
        std::vector<JSONValue> content;
        std::string roundText;
        bool keepReasoning;
        std::vector<JSONValue> expected;
    };
    const std::vector<Case> cases = {
        {{thinking, textBlock("a<invoke"), textBlock("b"), use}, "a", true, {thinking, textBlock("a"), use}},
        {{thinking, textBlock("a<invoke"), use}, "", false, {use}},
        {{thinking, odd}, "shown", false, {odd, textBlock("shown")}},
        {{textBlock("<invoke")}, "", false, {textBlock("[tool call markup removed]")}},
        {{}, "", true, {textBlock("[tool call markup removed]")}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(assistantContent(cases[i].content, cases[i].roundText, cases[i].keepReasoning),
                  cases[i].expected)
            << "case " << i;
}

TEST(ToolLoop, MergedMessagesJoinRolesAndLeadWithTheSubject) {
    const JSONValue subject = contentTextBlock("S", true);
    EXPECT_TRUE(mergedMessages(subject, {}).empty());
    const std::vector<JSONValue> conversation = {
        J(R"({"role":"user","content":[{"type":"text","text":"a"}]})"),
        J(R"({"role":"user","content":[{"type":"text","text":"b"}]})"),
        J(R"({"role":"assistant","content":"not a list"})"),
        J(R"({"content":[{"type":"text","text":"c"}]})"),
    };
    const JSONValue expected = J(R"([
        {"role":"user","content":[{"type":"text","text":"S","cache_control":{"type":"ephemeral"}},
                                  {"type":"text","text":"a"},{"type":"text","text":"b"}]},
        {"role":"assistant","content":[]},
        {"role":"","content":[{"type":"text","text":"c"}]}])");
    EXPECT_EQ(JSONValue(mergedMessages(subject, conversation)), expected);
}

} // namespace
} // namespace vesk::test
