#include "engine/Engine.h"

#include "engine/Answer.h"
#include "engine/Markup.h"
#include "engine/Prompt.h"
#include "engine/Selection.h"
#include "engine/ValueCoding.h"
#include "platform/Cancelled.h"

#include <algorithm>
#include <thread>

namespace vesk {

Engine::Engine(std::shared_ptr<const VeskAPI> api, std::shared_ptr<const Harness> harness,
               std::shared_ptr<const ModelProvider> provider, Profile profile)
    : api(std::move(api)), harness(std::move(harness)), provider(std::move(provider)),
      profile(std::move(profile)) {}

std::shared_ptr<const Harness> bundledHarness() {
    return std::shared_ptr<const Harness>(std::shared_ptr<const Harness>(), &Harness::bundled());
}

Receiver<TurnUpdate> Engine::turn(ChatSubject subject, TurnStart start) const {
    auto channel = std::make_shared<Channel<TurnUpdate>>();
    try {
        std::thread([engine = *this, channel, subject = std::move(subject),
                     start = std::move(start)]() mutable {
            // The buffer is unbounded: sending never waits for the reader, and after the reader is gone the
            // event is dropped.
            TurnRun::Emit emit = [channel](TurnUpdate update) { channel->send(std::move(update)); };
            const std::stop_token stop = channel->producerStop();
            try {
                engine.runTurn(subject, std::move(start), emit, stop);
                channel->finish();
            } catch (...) {
                // Whatever a stop request made fail is a cancellation.
                channel->fail(stop.stop_requested() ? std::make_exception_ptr(Cancelled())
                                                    : std::current_exception());
            }
        }).detach();
    } catch (...) {
        channel->fail(std::current_exception());
    }
    return Receiver<TurnUpdate>(channel);
}

void Engine::runTurn(const ChatSubject& subject, TurnStart start, const TurnRun::Emit& emit,
                     std::stop_token stop) const {
    const Prompt prompt{*harness, profile};
    const Action* action = start.action ? harness->action(*start.action) : nullptr;
    const Material* material = std::get_if<Material>(&subject);

    const std::vector<Anchor> anchors = start.anchors.value_or(std::vector<Anchor>{});
    std::vector<Message> messages;
    if (std::any_of(anchors.begin(), anchors.end(),
                    [](const Anchor& anchor) { return std::holds_alternative<MessageAnchor>(anchor); }))
        messages = api->fetchHistory(subject.chat(), stop).messages;
    std::vector<Selection> selections = makeSelections(anchors, material, messages, *harness);

    if (action && action->cache && !selections.empty() && material)
        start.cacheKey = prompt.cacheKey(action->id, selections.front(), *material);

    TurnStarted started = api->startTurn(subject.chat(), start, stop);
    emit(TurnUpdate::Started{started});
    if (!started.tutor)
        return;
    const std::string tutorID = started.tutor->id;

    std::vector<ToolSpec> tools = harness->toolsForSubject(subject.kind());
    auto run = std::make_shared<TurnRun>(api, harness, subject, tools, tutorID, emit, stop);
    const bool replayed = started.cached.has_value();
    try {
        if (started.cached) {
            run->replay(started.cached->ask, started.cached->parts, stop);
        } else {
            std::optional<Answer> answer;
            if (start.action == "answer") {
                AnswerCheck check = checkAnswer(
                    start, started, subject, std::move(selections), *harness,
                    [&](const std::string& chat) { return api->fetchHistory(chat, stop).messages; });
                answer = std::move(check.answer);
                selections = std::move(check.selections);
            }
            const std::string title = material ? material->title : std::get<CardDetail>(subject).card.front;
            run->setAsk(prompt.learnerTurn(action, start, selections, answer, title, started.bag));

            ModelTurn turn;
            turn.system = prompt.systemPrompt();
            turn.subject = material
                               ? prompt.materialContext(*material, selections, libraryPaths(subject, stop))
                               : prompt.cardContext(std::get<CardDetail>(subject));
            turn.history = historyExchanges(started.history, *harness);
            turn.cardsResult = cardsResultMarkup(started.history);
            turn.ask = run->ask();
            turn.tools = tools;
            turn.text = [run](const std::string& delta) { run->appendText(delta); };
            turn.started = [run](const std::string& name) { run->toolStarted(name); };
            turn.call = [run](const std::string& name, const JSONValue& input) {
                return run->startCall(name, input);
            };
            provider->reply(turn, stop);
        }
    } catch (const Cancelled&) {
        throw;
    } catch (...) {
        if (stop.stop_requested())
            throw Cancelled();
        const std::string text = errorMessage(std::current_exception());
        api->finishTurn(
            tutorID, TurnFinish{run->finalContent(), TurnFinish::Status::failed, text, std::nullopt}, stop);
        emit(TurnUpdate::Failed{text});
        return;
    }

    TurnFinish finish{run->finalContent(), TurnFinish::Status::done, std::nullopt, std::nullopt};
    if (!replayed && start.cacheKey)
        finish.cache = true;
    Message stored = api->finishTurn(tutorID, finish, stop);
    emit(TurnUpdate::Finished{std::move(stored)});
}

std::vector<std::vector<std::string>> Engine::libraryPaths(const ChatSubject& subject,
                                                           std::stop_token stop) const {
    const Material* material = std::get_if<Material>(&subject);
    if (!material || !material->path.empty())
        return {};
    Library library;
    try {
        library = api->fetchLibrary(stop);
    } catch (const Cancelled&) {
        throw;
    } catch (const std::exception&) {
        return {};
    }
    std::vector<std::vector<std::string>> paths;
    for (const auto& summary : library.materials)
        if (!summary.path.empty() && std::find(paths.begin(), paths.end(), summary.path) == paths.end())
            paths.push_back(summary.path);
    auto joined = [](const std::vector<std::string>& path) {
        std::string text;
        for (const auto& folder : path)
            text += folder;
        return text;
    };
    std::stable_sort(paths.begin(), paths.end(),
                     [&](const auto& a, const auto& b) { return joined(a) < joined(b); });
    return paths;
}

std::vector<Exchange> historyExchanges(const std::vector<Message>& messages, const Harness& harness) {
    std::vector<Exchange> exchanges;
    for (const auto& message : messages) {
        if (message.role != Message::Role::tutor || message.status != Message::Status::done ||
            !message.content)
            continue;
        std::string reply;
        for (const auto& part : message.content->parts) {
            if (auto text = std::get_if<TextPart>(&part)) {
                reply += text->text;
                continue;
            }
            const auto& tool = std::get<ToolPart>(part);
            if (tool.error == true)
                continue;
            const ToolSpec* spec = harness.tool(tool.name);
            if (!spec || spec->kind == ToolSpec::Kind::data)
                continue;
            try {
                reply += "\n<shown tool=\"" + tool.name + "\">" + jsonString(tool.input) + "</shown>\n";
            } catch (const std::exception&) {
            }
        }
        std::string trimmed(trimWhitespaceAndNewlines(reply));
        if (!trimmed.empty())
            exchanges.push_back({message.content->ask, std::move(trimmed)});
    }
    return exchanges;
}

std::optional<std::string> cardsResultMarkup(const std::vector<Message>& messages) {
    auto last = std::find_if(messages.rbegin(), messages.rend(),
                             [](const Message& message) { return message.role == Message::Role::tutor; });
    if (last == messages.rend() || !last->content)
        return std::nullopt;
    std::vector<CardsApplied> results;
    for (const auto& part : last->content->parts) {
        auto tool = std::get_if<ToolPart>(&part);
        if (!tool || tool->name != "suggest_cards" || tool->error == true)
            continue;
        try {
            results.push_back(decodeValue<CardsApplied>(tool->result));
        } catch (const std::exception&) {
        }
    }
    if (results.empty())
        return std::nullopt;
    JSONValue::Array added, updated, offered;
    for (const auto& result : results) {
        for (const auto& card : result.added)
            added.push_back(JSONValue(JSONObject{{"front", card.front}, {"back", card.back}}));
        updated.insert(updated.end(), result.updated.begin(), result.updated.end());
        offered.insert(offered.end(), result.offered.begin(), result.offered.end());
    }
    try {
        return "<cards_result>" +
               jsonString(JSONValue(JSONObject{{"added", JSONValue(std::move(added))},
                                               {"updated", JSONValue(std::move(updated))},
                                               {"offered", JSONValue(std::move(offered))}})) +
               "</cards_result>";
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace vesk
