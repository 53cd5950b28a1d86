#include "gateway/Gateway.h"

#include "base/ApiError.h"
#include "base/Log.h"
#include "http/HttpServer.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <poll.h>

#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>

namespace vesk::server {

namespace {

constexpr const char* noUpstreamDetail = "This Vesk service has no model upstream: set VESK_UPSTREAM_URL and "
                                         "VESK_UPSTREAM_KEY for vesk-server, or "
                                         "choose another tutor connection in Settings.";
constexpr const char* stoppedEvent =
    "event: error\ndata: {\"type\":\"error\",\"error\":{\"type\":\"upstream_error\",\"message\":\"The model "
    "upstream "
    "stopped in the middle of the reply.\"}}\n\n";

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
    std::string host;
    CURLU* parsed = curl_url();
    char* part = nullptr;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
        host = part;
        curl_free(part);
    }
    curl_url_cleanup(parsed);
    return host.empty() ? "the configured address" : host;
}

bool clientGone(int fd) {
    if (fd < 0)
        return false;
    pollfd entry{fd, POLLRDHUP, 0};
    return ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLRDHUP | POLLHUP | POLLERR));
}

// One upstream transfer on a curl multi handle, driven by the thread that relays it.
class Upstream {
public:
    Upstream(std::shared_ptr<DatabasePool> databases, std::string account, std::string model,
             const JSONObject& prices)
        : databases_(std::move(databases)), account_(std::move(account)), model_(std::move(model)),
          prices_(prices) {}
    ~Upstream() {
        charge();
        if (multi_ && easy_)
            curl_multi_remove_handle(multi_, easy_);
        if (easy_)
            curl_easy_cleanup(easy_);
        if (multi_)
            curl_multi_cleanup(multi_);
        curl_slist_free_all(headers_);
    }

    void start(const std::string& url, std::string body, const std::vector<std::string>& headers) {
        static std::once_flag curlReady;
        std::call_once(curlReady, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        body_ = std::move(body);
        for (const auto& header : headers)
            headers_ = curl_slist_append(headers_, header.c_str());
        easy_ = curl_easy_init();
        multi_ = curl_multi_init();
        if (!easy_ || !multi_)
            throw std::runtime_error("curl is not available");
        curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy_, CURLOPT_POST, 1L);
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, body_.data());
        curl_easy_setopt(easy_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
        curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
        curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT, 30L);
        curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME, 600L);
        curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Upstream::onHeader);
        curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Upstream::onBody);
        curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
        curl_multi_add_handle(multi_, easy_);
    }

    // Runs the transfer for up to `waitMs` (less when something arrives).
    void drive(int waitMs) {
        int running = 0;
        curl_multi_perform(multi_, &running);
        if (running == 0) {
            int left = 0;
            while (CURLMsg* message = curl_multi_info_read(multi_, &left))
                if (message->msg == CURLMSG_DONE) {
                    finished_ = true;
                    result_ = message->data.result;
                }
            if (!finished_)
                finished_ = true;
            return;
        }
        curl_multi_poll(multi_, nullptr, 0, waitMs, nullptr);
    }

    bool finished() const { return finished_; }
    bool failed() const { return finished_ && result_ != CURLE_OK; }
    bool headDone() const { return headDone_; }
    int status() const { return status_; }
    const std::string& contentType() const { return contentType_; }
    bool streamed() const { return contentType_.find("text/event-stream") != std::string::npos; }

    // Body bytes that arrived since the last call.
    std::string takeBody() {
        std::string out;
        out.swap(pending_);
        return out;
    }

    // The transfer ends here; what was used so far is still charged.
    void abort() {
        if (multi_ && easy_)
            curl_multi_remove_handle(multi_, easy_);
        if (easy_)
            curl_easy_cleanup(easy_);
        easy_ = nullptr;
        finished_ = true;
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
    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self) {
        auto up = static_cast<Upstream*>(self);
        std::string_view line(data, size * count);
        if (line.starts_with("HTTP/")) {
            auto space = line.find(' ');
            up->status_ = space == std::string_view::npos
                              ? 0
                              : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
            up->contentType_.clear();
        } else if (line == "\r\n" || line == "\n") {
            if (up->status_ >= 200)
                up->headDone_ = true;
        } else {
            auto colon = line.find(':');
            if (colon != std::string_view::npos) {
                std::string name(line.substr(0, colon));
                for (char& c : name)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                if (name == "content-type") {
                    std::string_view value = line.substr(colon + 1);
                    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                        value.remove_prefix(1);
                    while (!value.empty() &&
                           (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
                        value.remove_suffix(1);
                    up->contentType_ = value;
                }
            }
        }
        return size * count;
    }

    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self) {
        auto up = static_cast<Upstream*>(self);
        up->headDone_ = true;
        up->pending_.append(data, size * count);
        return size * count;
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
    CURLM* multi_ = nullptr;
    CURL* easy_ = nullptr;
    curl_slist* headers_ = nullptr;
    std::string body_;
    int status_ = 0;
    std::string contentType_;
    bool headDone_ = false, finished_ = false, charged_ = false;
    CURLcode result_ = CURLE_OK;
    std::string pending_, lines_, whole_;
    Tokens tokens_;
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
    std::vector<std::string> headers;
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
    forward.headers = {"Content-Type: application/json", "Expect:"};
    std::string version = call.http.get_header_value("anthropic-version");
    forward.headers.push_back("anthropic-version: " +
                              (version.empty() ? std::string("2023-06-01") : version));
    if (call.http.has_header("anthropic-beta"))
        forward.headers.push_back("anthropic-beta: " + call.http.get_header_value("anthropic-beta"));
    forward.headers.push_back(config.upstreamAuth == "bearer" ? "Authorization: Bearer " + *config.upstreamKey
                                                              : "x-api-key: " + *config.upstreamKey);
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
    upstream->start(forward.root + "/messages", std::move(forward.body), forward.headers);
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
