#include "gateway/Gateway.h"

#include "base/ApiError.h"
#include "base/Log.h"
#include "http/HttpServer.h"

#include "platform/Cancelled.h"
#include "platform/Http.h"
#include "platform/URL.h"

#include <fmt/format.h>
#include <poll.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace vesk::server {

namespace {

constexpr const char* noUpstreamDetail = "This Vesk service has no model upstream: set VESK_UPSTREAM_URL and "
                                         "VESK_UPSTREAM_KEY for vesk-server, or "
                                         "choose another tutor connection in Settings.";
constexpr const char* stoppedEvent =
    "event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":\"upstream_error\",\"message\":\"The model "
    "upstream "
    "stopped in the middle of the reply.\"}}\n\n";

// As long as the tutor's own client waits for a model that says nothing, connecting included.
constexpr std::chrono::seconds upstreamIdleTimeout{600};

struct Tokens {
    double input = 0, output = 0, cacheWrite = 0, cacheRead = 0;
};

double number(const JSONObject* object, const char* key) {
    if (!object)
        return 0;
    auto value = object->find(key);
    return value && value->numberValue() ? *value->numberValue() : 0;
}

// The cost in millionths of a dollar; prices are dollars per million tokens, by model with "default".
std::int64_t costOf(const Tokens& tokens, const JSONObject& prices, const std::string& model) {
    auto priceOf = [&](const char* key) {
        for (const std::string& name : {model, std::string("default")})
            if (auto entry = prices.find(name); entry && entry->objectValue())
                if (auto price = entry->objectValue()->find(key); price && price->numberValue())
                    return *price->numberValue();
        return 0.0;
    };
    double cost = tokens.input * priceOf("input") + tokens.output * priceOf("output") +
                  tokens.cacheWrite * priceOf("cache_write") + tokens.cacheRead * priceOf("cache_read");
    return static_cast<std::int64_t>(std::ceil(cost - 1e-9));
}

// The host of a URL, for error details (never its query or credentials).
std::string hostOf(const std::string& url) {
    const std::optional<URL> parsed = URL::parse(url);
    return parsed && !parsed->host().empty() ? parsed->host() : "the configured address";
}

bool clientGone(int fd) {
    if (fd < 0)
        return false;
    pollfd entry{fd, POLLRDHUP, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

// One upstream exchange, run by the kit's HTTP client on a thread of its own; the thread that relays it
// waits for its news.
class Upstream {
public:
    Upstream(std::shared_ptr<DatabasePool> databases, std::string account, std::string model,
             const JSONObject& prices)
        : databases_(std::move(databases)), account_(std::move(account)), model_(std::move(model)),
          prices_(prices) {}
    ~Upstream() {
        abort();
        charge();
    }

    void start(HttpRequest request) {
        worker_ = std::jthread(
            [this, request = std::move(request)](std::stop_token stop) { fetch(request, stop); });
    }

    // Waits up to `waitMs` for news: the head, body bytes or the end.
    void drive(int waitMs) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(waitMs), [&] { return news_; });
        news_ = false;
    }

    bool finished() const {
        const std::lock_guard lock(mutex_);
        return finished_;
    }
    bool failed() const {
        const std::lock_guard lock(mutex_);
        return finished_ && failed_;
    }
    bool headDone() const {
        const std::lock_guard lock(mutex_);
        return headDone_;
    }
    int status() const {
        const std::lock_guard lock(mutex_);
        return status_;
    }
    std::string contentType() const {
        const std::lock_guard lock(mutex_);
        return contentType_;
    }
    bool streamed() const { return contentType().find("text/event-stream") != std::string::npos; }

    // Body bytes that arrived since the last call.
    std::string takeBody() {
        const std::lock_guard lock(mutex_);
        return std::exchange(pending_, {});
    }

    // The exchange ends here (its connection closed); what was used so far is still charged.
    void abort() {
        worker_.request_stop();
        if (worker_.joinable())
            worker_.join();
    }

    // Usage read from the stream's events or the JSON body.
    void observe(std::string_view bytes) {
        if (!streamed()) {
            if (whole_.size() + bytes.size() <= gatewayBodyLimit)
                whole_.append(bytes);
            return;
        }
        lines_.append(bytes);
        std::size_t start = 0, end;
        while ((end = lines_.find('\n', start)) != std::string::npos) {
            std::string_view line(lines_.data() + start, end - start);
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            if (line.starts_with("data:"))
                readEvent(line.substr(5));
            start = end + 1;
        }
        lines_.erase(0, start);
    }

    void finishBody() {
        if (streamed() || whole_.empty())
            return;
        try {
            JSONValue body = JSONValue::parse(whole_);
            if (auto object = body.objectValue())
                if (auto usage = object->find("usage"))
                    readUsage(usage->objectValue(), true);
        } catch (const std::exception&) {
            // Not the parser's message: it may quote the reply.
            logLine(fmt::format("a model reply (status {}) is not JSON; its usage is not charged", status_));
        }
    }

private:
    void fetch(const HttpRequest& request, const std::stop_token& stop) {
        bool failed = false;
        try {
            httpFetchChunks(
                request, stop,
                [&](const HttpHead& head) {
                    const std::lock_guard lock(mutex_);
                    status_ = head.status;
                    contentType_ = head.header("Content-Type").value_or("");
                    headDone_ = true;
                    news_ = true;
                    changed_.notify_all();
                },
                [&](std::string_view bytes) {
                    const std::lock_guard lock(mutex_);
                    pending_.append(bytes);
                    news_ = true;
                    changed_.notify_all();
                });
        } catch (const Cancelled&) {
            failed = true;
        } catch (const std::exception& error) {
            // The client's text names the host only, never the key.
            logLine(fmt::format("the model upstream failed: {}", error.what()));
            failed = true;
        }
        const std::lock_guard lock(mutex_);
        failed_ = failed;
        finished_ = true;
        news_ = true;
        changed_.notify_all();
    }

    void readEvent(std::string_view data) {
        try {
            JSONValue event = JSONValue::parse(data);
            auto object = event.objectValue();
            if (!object)
                return;
            auto type = object->find("type");
            if (!type || !type->stringValue())
                return;
            if (*type->stringValue() == "message_start") {
                if (auto message = object->find("message"); message && message->objectValue())
                    if (auto usage = message->objectValue()->find("usage"))
                        readUsage(usage->objectValue(), true);
            } else if (*type->stringValue() == "message_delta") {
                if (auto usage = object->find("usage"))
                    readUsage(usage->objectValue(), false);
            }
        } catch (const std::exception&) {
        }
    }

    void readUsage(const JSONObject* usage, bool start) {
        if (!usage)
            return;
        if (start) {
            tokens_.input = number(usage, "input_tokens");
            tokens_.cacheWrite = number(usage, "cache_creation_input_tokens");
            tokens_.cacheRead = number(usage, "cache_read_input_tokens");
        }
        if (usage->contains("output_tokens"))
            tokens_.output = number(usage, "output_tokens");
    }

public:
    // Adds the reply's cost to the account's spend, once; on `held` when the caller holds a connection
    // (a request holds one while its handler runs), else on one of the pool's.
    void charge(Database* held = nullptr) {
        if (charged_)
            return;
        charged_ = true;
        std::int64_t cost = costOf(tokens_, prices_, model_);
        if (cost <= 0)
            return;
        try {
            std::optional<DatabasePool::Lease> lease;
            if (!held)
                lease.emplace(databases_->lease());
            Database& db = held ? *held : **lease;
            Transaction transaction(db, Transaction::Kind::write);
            db.query("UPDATE accounts SET spent = spent + ? WHERE id = ?", cost, account_).run();
            transaction.commit();
        } catch (const std::exception& error) {
            logLine(fmt::format("cannot charge a model reply: {}", error.what()));
        }
    }

private:
    std::shared_ptr<DatabasePool> databases_;
    std::string account_, model_;
    JSONObject prices_;
    std::string whole_, lines_;
    Tokens tokens_;
    bool charged_ = false;

    // Shared with the exchange's thread.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    int status_ = 0;
    std::string contentType_;
    std::string pending_;
    bool headDone_ = false, finished_ = false, failed_ = false, news_ = false;

    std::jthread worker_; // last: ended before the rest goes
};

// Checks the request, the upstream and the account's allowance; the request's model.
std::string admit(Call& call) {
    const Config& config = call.service.config;
    Fields body = call.fields();
    std::string model = body.requiredString("model");
    if (!body.requiredValue("messages").arrayValue())
        body.fail("messages", "expected a list");
    body.requiredInt("max_tokens");

    if (!config.upstreamURL || config.upstreamURL->empty() || !config.upstreamKey ||
        config.upstreamKey->empty())
        throw ApiError(503, "no_model_upstream", noUpstreamDetail);
    Transaction transaction(call.db, Transaction::Kind::read);
    auto row = call.db.query("SELECT spent FROM accounts WHERE id = ?", call.account());
    row.step();
    std::int64_t spent = row.integer(0);
    if (spent >= config.allowance) {
        ApiError error(402, "allowance_spent",
                       fmt::format("Your test credit of ${:.2f} is used up.", config.allowance / 1e6));
        error.extra().set("spent", spent);
        error.extra().set("allowance", config.allowance);
        throw error;
    }
    return model;
}

// What goes upstream: the client's body (with the model mapped) and our headers, never its token.
struct Forward {
    std::string root; // the upstream URL without trailing slashes
    std::string model;
    std::string body;
    HttpHeaders headers;
};

Forward forwardOf(const Call& call, std::string model) {
    const Config& config = call.service.config;
    Forward forward{*config.upstreamURL, std::move(model), call.body(), {}};
    if (auto mapped = config.modelMap.find(forward.model); mapped != config.modelMap.end()) {
        if (auto span = modelValueSpan(forward.body))
            forward.body.replace(span->first, span->second - span->first,
                                 writeJSON(JSONValue(mapped->second)));
        forward.model = mapped->second;
    }
    forward.headers = {{"Content-Type", "application/json"}};
    std::string version = call.http.get_header_value("anthropic-version");
    forward.headers.emplace_back("anthropic-version", version.empty() ? std::string("2023-06-01") : version);
    if (call.http.has_header("anthropic-beta"))
        forward.headers.emplace_back("anthropic-beta", call.http.get_header_value("anthropic-beta"));
    if (config.upstreamAuth == "bearer")
        forward.headers.emplace_back("Authorization", "Bearer " + *config.upstreamKey);
    else
        forward.headers.emplace_back("x-api-key", *config.upstreamKey);
    while (!forward.root.empty() && forward.root.back() == '/')
        forward.root.pop_back();
    return forward;
}

// Drives the transfer until the upstream's status and headers are in.
void awaitHead(Upstream& upstream, int client, const std::string& root) {
    while (!upstream.headDone() && !upstream.finished()) {
        if (clientGone(client)) {
            upstream.abort();
            throw ApiError(499, "cancelled", "The client went away.");
        }
        upstream.drive(100);
    }
    if (!upstream.headDone() || upstream.status() == 0)
        throw ApiError(502, "upstream_unreachable",
                       fmt::format("The model upstream at {} could not be reached.", hostOf(root)));
}

// An error reply is short: taken whole, so that it goes out with a length like any error.
Reply wholeReply(Upstream& upstream, const std::string& contentType, Database& held) {
    std::string body;
    while (!upstream.finished() && body.size() <= gatewayBodyLimit) {
        upstream.drive(100);
        body += upstream.takeBody();
    }
    body += upstream.takeBody();
    upstream.observe(body);
    upstream.finishBody();
    upstream.charge(&held);
    return Reply{upstream.status(), contentType, std::move(body), {}};
}

// Relays the body as it arrives; false tells the HTTP layer that the client went away.
bool relay(Upstream& upstream, int client, httplib::DataSink& sink) {
    while (true) {
        std::string bytes = upstream.takeBody();
        if (!bytes.empty()) {
            upstream.observe(bytes);
            if (!sink.write(bytes.data(), bytes.size())) {
                upstream.abort();
                return false;
            }
        }
        if (upstream.finished())
            break;
        if (clientGone(client)) {
            upstream.abort();
            return false;
        }
        upstream.drive(100);
    }
    if (upstream.failed() && upstream.streamed())
        sink.write(stoppedEvent, std::strlen(stoppedEvent));
    upstream.finishBody();
    upstream.charge(); // before the end of the reply, so that the next request sees the spend
    sink.done();
    return true;
}

Reply postMessages(Call& call) {
    Forward forward = forwardOf(call, admit(call));
    const Config& config = call.service.config;
    auto upstream =
        std::make_shared<Upstream>(call.service.databases, call.account(), forward.model, config.prices);
    HttpRequest request;
    request.method = "POST";
    request.url = forward.root + "/messages";
    request.headers = std::move(forward.headers);
    request.body = std::move(forward.body);
    request.idleTimeout = upstreamIdleTimeout;
    request.followRedirects = false;
    upstream->start(std::move(request));
    int client = call.connection();
    awaitHead(*upstream, client, forward.root);

    std::string contentType =
        upstream->contentType().empty() ? "application/octet-stream" : upstream->contentType();
    if (upstream->status() >= 400)
        return wholeReply(*upstream, contentType, call.db);
    Reply reply{upstream->status(), contentType, {}, {}};
    reply.stream = [upstream, client](httplib::DataSink& sink) { return relay(*upstream, client, sink); };
    return reply;
}

} // namespace

std::optional<std::pair<std::size_t, std::size_t>> modelValueSpan(std::string_view json) {
    // The end of the string that starts at json[at] == '"' (one past its closing quote).
    auto stringEnd = [&](std::size_t at) {
        for (std::size_t i = at + 1; i < json.size(); ++i) {
            if (json[i] == '\\')
                ++i;
            else if (json[i] == '"')
                return i + 1;
        }
        return json.size();
    };
    auto skipSpace = [&](std::size_t at) {
        while (at < json.size() &&
               (json[at] == ' ' || json[at] == '\t' || json[at] == '\n' || json[at] == '\r'))
            ++at;
        return at;
    };
    std::optional<std::pair<std::size_t, std::size_t>> found;
    int depth = 0;
    bool keyNext = false;
    for (std::size_t i = 0; i < json.size(); ++i) {
        char c = json[i];
        if (c == '"') {
            std::size_t end = stringEnd(i);
            if (depth == 1 && keyNext) {
                keyNext = false;
                bool isModel = false;
                try {
                    auto key = JSONValue::parse(json.substr(i, end - i));
                    isModel = key.stringValue() && *key.stringValue() == "model";
                } catch (const std::exception&) {
                    // Only on text that is not JSON, which admit() refuses before: no such key is "model".
                }
                std::size_t colon = skipSpace(end);
                std::size_t value = skipSpace(colon + 1);
                if (isModel && colon < json.size() && json[colon] == ':' && value < json.size() &&
                    json[value] == '"') {
                    std::size_t valueEnd = stringEnd(value);
                    found = std::make_pair(value, valueEnd);
                    i = valueEnd - 1;
                    continue;
                }
            }
            i = end - 1;
        } else if (c == '{' || c == '[') {
            ++depth;
            keyNext = depth == 1 && c == '{';
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == ',' && depth == 1) {
            keyNext = true;
        }
    }
    return found;
}

void addGatewayRoutes(Router& router) {
    router.add({"POST", "model/messages", Access::bearer, Work::own, gatewayBodyLimit, postMessages});
}

} // namespace vesk::server
