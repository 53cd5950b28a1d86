#include "gateway/Gateway.h"

#include "base/ApiError.h"
#include "base/Log.h"
#include "http/HttpServer.h"

#include "platform/Cancelled.h"
#include "platform/Http.h"
#include "platform/URL.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>

namespace vesk::server {

namespace {

constexpr const char* noUpstreamDetail = "This Vesk service has no model upstream: set VESK_UPSTREAM_URL and "
                                         "VESK_UPSTREAM_KEY for vesk-server, or "
                                         "choose another tutor connection in Settings.";
constexpr const char* stoppedMessage = "The model upstream stopped in the middle of the reply.";

// As long as the tutor's own client waits for a model that says nothing; opening a connection gets less.
constexpr std::chrono::seconds upstreamIdleTimeout{600};
constexpr std::chrono::seconds upstreamConnectTimeout{30};
// The largest reply relayed.
constexpr std::size_t upstreamReplyLimit = 64 * mebibyte;

// The reply's bytes waiting for a slow client; with the piece being written, a stream holds about twice
// this. The upstream exchange waits while it is full.
constexpr std::size_t streamWindow = mebibyte / 2;

// An event line longer than this is no usage line: it is passed on unread.
constexpr std::size_t eventLineLimit = mebibyte;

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

std::string tooLargeDetail(const std::string& root) {
    return fmt::format("The model upstream at {} sent a reply larger than {} MiB.", hostOf(root),
                       upstreamReplyLimit / mebibyte);
}

// The SSE event that ends a stream the upstream did not finish.
std::string errorEvent(const std::string& message) {
    return "event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":\"upstream_error\",\"message\":" +
           writeJSON(JSONValue(message)) + "}}\n\n";
}

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The value of one top-level member of a JSON object's text, read as the text comes in pieces and
// without holding it: where the last such value lies, and its text when it is at most `keep` bytes.
class MemberScan {
public:
    MemberScan(std::string name, std::size_t keep) : name_(std::move(name)), keep_(keep) {}

    void feed(std::string_view bytes) {
        for (char c : bytes) {
            step(c);
            ++at_;
        }
    }

    std::optional<std::pair<std::size_t, std::size_t>> span() const { return span_; }
    const std::optional<std::string>& text() const { return text_; }

private:
    enum class Value { none, next, string, nested, scalar };

    void step(char c) {
        if (value_ == Value::scalar && (c == ',' || c == '}' || c == ']' || isSpace(c)))
            endValue();
        if (value_ == Value::string || value_ == Value::nested || value_ == Value::scalar)
            keep(valueText_, valueLong_, c, keep_);
        if (inKey_)
            keep(key_, keyLong_, c, keyLimit);
        if (inString_) {
            if (escaped_)
                escaped_ = false;
            else if (c == '\\')
                escaped_ = true;
            else if (c == '"')
                stringEnded();
            return;
        }
        switch (c) {
        case '"':
            inString_ = true;
            if (depth_ == 1 && keyNext_) {
                keyNext_ = false;
                inKey_ = true;
                key_ = "\"";
                keyLong_ = false;
            } else if (value_ == Value::next) {
                startValue(Value::string, c);
            }
            break;
        case '{':
        case '[':
            if (value_ == Value::next)
                startValue(Value::nested, c);
            ++depth_;
            keyNext_ = depth_ == 1 && c == '{';
            break;
        case '}':
        case ']':
            --depth_;
            if (value_ == Value::nested && depth_ == 1)
                endValue();
            break;
        case ':':
            if (depth_ == 1 && matched_)
                value_ = Value::next;
            matched_ = false;
            break;
        case ',':
            if (depth_ == 1)
                keyNext_ = true;
            break;
        default:
            if (value_ == Value::next && !isSpace(c))
                startValue(Value::scalar, c);
        }
    }

    void stringEnded() {
        inString_ = false;
        if (inKey_) {
            inKey_ = false;
            matched_ = false;
            if (!keyLong_) {
                try {
                    auto key = JSONValue::parse(key_);
                    matched_ = key.stringValue() && *key.stringValue() == name_;
                } catch (const std::exception&) {
                    // Not a JSON string: not the name either.
                }
            }
        } else if (value_ == Value::string) {
            endValue();
        }
    }

    void startValue(Value kind, char c) {
        value_ = kind;
        start_ = at_;
        valueText_.assign(1, c);
        valueLong_ = false;
    }

    // Ends the value before the current byte, or with it when it closes a string or a nesting.
    void endValue() {
        std::size_t end = value_ == Value::scalar ? at_ : at_ + 1;
        span_ = std::make_pair(start_, end);
        text_ = valueLong_ ? std::nullopt : std::optional(std::move(valueText_));
        valueText_ = {};
        value_ = Value::none;
    }

    static void keep(std::string& text, bool& tooLong, char c, std::size_t limit) {
        if (tooLong)
            return;
        if (text.size() < limit) {
            text += c;
        } else {
            tooLong = true;
            text = {};
        }
    }

    static bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    static constexpr std::size_t keyLimit = 256; // longer than any name sought, escaped

    std::string name_;
    std::size_t keep_;
    std::size_t at_ = 0;
    int depth_ = 0;
    bool inString_ = false, escaped_ = false;
    bool keyNext_ = false, inKey_ = false, keyLong_ = false, matched_ = false;
    std::string key_;
    Value value_ = Value::none;
    std::size_t start_ = 0;
    std::string valueText_;
    bool valueLong_ = false;
    std::optional<std::pair<std::size_t, std::size_t>> span_;
    std::optional<std::string> text_;
};

// One upstream exchange, run by the kit's HTTP client on a thread of its own. It waits while the bytes
// not yet relayed fill the window; the thread that relays wakes on its news or on the client leaving.
class Upstream {
public:
    Upstream(std::shared_ptr<DatabasePool> databases, std::string account, std::string model,
             const JSONObject& prices)
        : databases_(std::move(databases)), account_(std::move(account)), model_(std::move(model)),
          prices_(prices), news_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (news_ < 0)
            throw std::system_error(errno, std::generic_category(), "eventfd");
    }
    ~Upstream() {
        abort();
        charge();
        ::close(news_);
    }
    Upstream(const Upstream&) = delete;
    Upstream& operator=(const Upstream&) = delete;

    void start(HttpRequest request) {
        worker_ = std::jthread(
            [this, request = std::move(request)](std::stop_token stop) { fetch(request, stop); });
    }

    // Waits for news (the head, body bytes or the end) or for the client to leave; true when it left.
    bool wait(int client) {
        pollfd entries[2] = {{client, POLLRDHUP, 0}, {news_, POLLIN, 0}};
        while (::poll(entries, 2, -1) < 0 && errno == EINTR)
            ;
        if (entries[1].revents & POLLIN) {
            std::uint64_t count;
            (void)!::read(news_, &count, sizeof count);
        }
        return entries[0].revents & (POLLRDHUP | POLLHUP | POLLERR);
    }

    bool finished() const {
        const std::lock_guard lock(mutex_);
        return finished_;
    }
    bool failed() const {
        const std::lock_guard lock(mutex_);
        return finished_ && failure_;
    }
    bool tooLarge() const {
        const std::lock_guard lock(mutex_);
        return failure_ == HttpError::Kind::tooLarge;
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
    std::optional<std::string> location() const {
        const std::lock_guard lock(mutex_);
        return location_;
    }
    bool streamed() const { return contentType().find("text/event-stream") != std::string::npos; }

    // Body bytes that arrived since the last call; the exchange may go on.
    std::string takeBody() {
        std::string bytes;
        {
            const std::lock_guard lock(mutex_);
            bytes = std::exchange(pending_, {});
        }
        room_.notify_all();
        return bytes;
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
            usage_.feed(bytes);
            return;
        }
        std::size_t start = 0, end;
        while ((end = bytes.find('\n', start)) != std::string_view::npos) {
            std::string_view piece = bytes.substr(start, end - start);
            if (!skipping_) {
                std::string_view line = piece;
                if (!lines_.empty())
                    line = lines_.append(piece);
                if (!line.empty() && line.back() == '\r')
                    line.remove_suffix(1);
                if (line.starts_with("data:"))
                    readEvent(line.substr(5));
            }
            lines_.clear();
            skipping_ = false;
            start = end + 1;
        }
        if (!skipping_)
            lines_.append(bytes.substr(start));
        if (lines_.size() > eventLineLimit) {
            lines_ = {};
            skipping_ = true;
        }
    }

    void finishBody() {
        if (streamed() || !usage_.text())
            return;
        try {
            JSONValue usage = JSONValue::parse(*usage_.text());
            readUsage(usage.objectValue(), true);
        } catch (const std::exception&) {
            // Not the parser's message: it may quote the reply.
            logLine(
                fmt::format("a model reply (status {}) has an unreadable usage; it is not charged", status_));
        }
    }

private:
    void fetch(const HttpRequest& request, const std::stop_token& stop) {
        std::optional<HttpError::Kind> failure;
        try {
            httpFetchChunks(
                request, stop,
                [&](const HttpHead& head) {
                    {
                        const std::lock_guard lock(mutex_);
                        status_ = head.status;
                        contentType_ = head.header("Content-Type").value_or("");
                        location_ = head.header("Location");
                        headDone_ = true;
                    }
                    tell();
                },
                [&](std::string_view bytes) {
                    {
                        std::unique_lock lock(mutex_);
                        if (!room_.wait(lock, stop, [&] { return pending_.size() < streamWindow; }))
                            throw Cancelled();
                        pending_.append(bytes);
                    }
                    tell();
                });
        } catch (const Cancelled&) {
            failure = HttpError::Kind::transfer;
        } catch (const HttpError& error) {
            // The client's text names the host only, never the key.
            logLine(fmt::format("the model upstream failed: {}", error.what()));
            failure = error.kind();
        } catch (const std::exception& error) {
            logLine(fmt::format("the model upstream failed: {}", error.what()));
            failure = HttpError::Kind::transfer;
        }
        {
            const std::lock_guard lock(mutex_);
            failure_ = failure;
            finished_ = true;
        }
        tell();
    }

    void tell() const {
        const std::uint64_t one = 1;
        (void)!::write(news_, &one, sizeof one);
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
    MemberScan usage_{"usage", 64 * 1024};
    std::string lines_;     // the start of an event line
    bool skipping_ = false; // through a line too long to read
    Tokens tokens_;
    bool charged_ = false;

    // Shared with the exchange's thread.
    mutable std::mutex mutex_;
    std::condition_variable_any room_;
    int news_;
    int status_ = 0;
    std::string contentType_;
    std::optional<std::string> location_;
    std::string pending_;
    bool headDone_ = false, finished_ = false;
    std::optional<HttpError::Kind> failure_;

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

// Waits for the upstream's status and headers; a reply that cannot be relayed is a 502 that says why.
void awaitHead(Upstream& upstream, int client, const std::string& root) {
    while (!upstream.headDone() && !upstream.finished()) {
        if (upstream.wait(client)) {
            upstream.abort();
            throw ApiError(499, "cancelled", "The client went away.");
        }
    }
    if (upstream.tooLarge())
        throw ApiError(502, "upstream_too_large", tooLargeDetail(root));
    if (!upstream.headDone() || upstream.status() == 0)
        throw ApiError(502, "upstream_unreachable",
                       fmt::format("The model upstream at {} could not be reached.", hostOf(root)));
    if (isRedirect(upstream.status())) {
        upstream.abort();
        std::string where;
        auto base = URL::parse(root + "/messages");
        if (auto location = upstream.location(); base && location)
            if (auto target = base->resolve(*location); target && !target->host().empty())
                where = " to " + target->host();
        throw ApiError(502, "upstream_redirect",
                       fmt::format("The model upstream at {} answered with a redirect ({}{}), which the "
                                   "gateway does not follow.",
                                   hostOf(root), upstream.status(), where));
    }
}

// Relays the body as it arrives, after `first` (bytes already taken); false tells the HTTP layer that the
// reply did not end whole: the client left, or a body that is not an event stream was cut.
bool relay(Upstream& upstream, int client, const std::string& root, std::string first,
           httplib::DataSink& sink) {
    std::string bytes = std::move(first);
    while (true) {
        const bool finished = upstream.finished(); // before the take: nothing comes after that one
        bytes += upstream.takeBody();
        if (!bytes.empty()) {
            upstream.observe(bytes);
            if (!sink.write(bytes.data(), bytes.size())) {
                upstream.abort();
                return false;
            }
            bytes.clear();
        }
        if (finished)
            break;
        if (upstream.wait(client)) {
            upstream.abort();
            return false;
        }
    }
    upstream.finishBody();
    upstream.charge(); // before the end of the reply, so that the next request sees the spend
    if (upstream.failed()) {
        if (!upstream.streamed())
            return false;
        std::string event = errorEvent(upstream.tooLarge() ? tooLargeDetail(root) : stoppedMessage);
        sink.write(event.data(), event.size());
    }
    sink.done();
    return true;
}

// An error reply is short: taken whole when it ends within the window, so that it goes out with a
// length like any error; a longer one is relayed as it comes.
Reply errorReply(const std::shared_ptr<Upstream>& upstream, int client, const std::string& root,
                 const std::string& contentType, Database& held) {
    std::string body;
    bool finished = false;
    while (!finished && body.size() < streamWindow) {
        finished = upstream->finished();
        body += upstream->takeBody();
        if (!finished && upstream->wait(client)) {
            upstream->abort();
            throw ApiError(499, "cancelled", "The client went away.");
        }
    }
    Reply reply{upstream->status(), contentType, {}, {}};
    if (finished && !upstream->failed()) {
        upstream->observe(body);
        upstream->finishBody();
        upstream->charge(&held);
        reply.body = std::move(body);
        return reply;
    }
    reply.stream = [upstream, client, root, first = std::move(body)](httplib::DataSink& sink) mutable {
        return relay(*upstream, client, root, std::move(first), sink);
    };
    return reply;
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
    request.connectTimeout = upstreamConnectTimeout;
    request.maxBodyBytes = upstreamReplyLimit;
    request.followRedirects = false;
    upstream->start(std::move(request));
    int client = call.connection();
    awaitHead(*upstream, client, forward.root);

    std::string contentType =
        upstream->contentType().empty() ? "application/octet-stream" : upstream->contentType();
    if (upstream->status() >= 400)
        return errorReply(upstream, client, forward.root, contentType, call.db);
    Reply reply{upstream->status(), contentType, {}, {}};
    reply.stream = [upstream, client, root = forward.root](httplib::DataSink& sink) {
        return relay(*upstream, client, root, {}, sink);
    };
    return reply;
}

} // namespace

std::optional<std::pair<std::size_t, std::size_t>> modelValueSpan(std::string_view json) {
    MemberScan scan("model", 0);
    scan.feed(json);
    auto span = scan.span();
    return span && json[span->first] == '"' ? span : std::nullopt;
}

void addGatewayRoutes(Router& router) {
    router.add({"POST", "model/messages", Access::bearer, Work::own, gatewayBodyLimit, postMessages});
}

} // namespace vesk::server
