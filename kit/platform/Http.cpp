#include "platform/Http.h"

#include "platform/ASCII.h"
#include "platform/Cancelled.h"
#include "platform/URL.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <malloc.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

namespace vesk {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int maxRedirects = 10;

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// The host of an address for error texts: never the path or query, which may carry secrets.
std::string hostOf(const std::string& url) {
    const std::optional<URL> parsed = URL::parse(url);
    return parsed ? parsed->host() : "the server";
}

HttpError tooLargeError(const std::string& url) {
    return HttpError(HttpError::Kind::tooLarge,
                     fmt::format("{} sent a reply too large to read.", hostOf(url)));
}

HttpError transferError(const std::string& host, std::string_view reason) {
    return HttpError(HttpError::Kind::transfer, fmt::format("exchange with {} failed: {}", host, reason));
}

HttpError badAddress(std::string_view reason) {
    return HttpError(HttpError::Kind::badURL, fmt::format("unsupported address: {}", reason));
}

// A line break would let a value smuggle in headers or a second request; curl would cut a NUL short.
void refuseBrokenHeaders(const HttpHeaders& headers, const std::string& url) {
    static constexpr std::string_view breaking("\r\n\0", 3);
    for (const auto& [name, value] : headers) {
        if (name.find_first_of(breaking) != std::string::npos ||
            value.find_first_of(breaking) != std::string::npos)
            throw transferError(hostOf(url), "a header holds a line break or a NUL");
    }
}

bool isRedirect(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One line of a reply's head (without its line break) added to `headers`: "Name: value", or the
// continuation of the last header's value when it starts with a space or tab; anything else is dropped.
void addHeaderLine(HttpHeaders& headers, std::string_view line) {
    if (line.empty())
        return;
    if (line.front() == ' ' || line.front() == '\t') {
        if (!headers.empty()) {
            headers.back().second += ' ';
            headers.back().second += trim(line);
        }
        return;
    }
    const auto colon = line.find(':');
    if (colon != std::string_view::npos)
        headers.emplace_back(std::string(trim(line.substr(0, colon))),
                             std::string(trim(line.substr(colon + 1))));
}

// The receiving end of one call: the head is delivered once, before the first body byte.
struct Transfer {
    const HttpRequest* request = nullptr;
    HttpHead head;
    bool headDelivered = false;
    std::size_t received = 0;
    std::function<void(const HttpHead&)> onHead;
    std::function<void(std::string_view)> onBody;

    void deliverHead() {
        if (headDelivered)
            return;
        headDelivered = true;
        if (onHead)
            onHead(head);
    }
    void deliverBody(std::string_view chunk) {
        received += chunk.size();
        if (received > request->maxBodyBytes)
            throw tooLargeError(request->url);
        if (onBody)
            onBody(chunk);
    }
};

// A reply that sends the call on.
struct Redirect {
    int status;
    std::string address; // the Location header, as sent
};

// What one hop of a call sends.
struct Hop {
    URL url;
    std::string method;
    HttpHeaders headers;
    const std::string* body = nullptr;
};

// One hop on libcurl's easy handle, on a multi handle of its own so that a stop request wakes the wait at
// once. Redirects are not left to curl: the call follows them itself (see `run`). The handles and all the
// callbacks reach live in this one object, and the handles are released first.
class Exchange {
public:
    Exchange(const Hop& hop, Transfer& out, bool follow) : hop_(hop), out_(out), follow_(follow) {
        easy_ = curl_easy_init();
        multi_ = curl_multi_init();
        if (!easy_ || !multi_) {
            release();
            throw transferError(hop.url.host(), "cannot start an HTTP exchange");
        }
    }
    ~Exchange() { release(); }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    // Runs the hop: the address to go on to when its reply is a redirect to follow (its body left unread),
    // else nothing, with the reply delivered.
    std::optional<Redirect> run(const std::stop_token& stop) {
        configure();
        if (curl_multi_add_handle(multi_, easy_) != CURLM_OK)
            throw transferError(hop_.url.host(), "cannot start an HTTP exchange");
        added_ = true;

        CURLM* multi = multi_;
        const std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });
        const auto idle = std::max(out_.request->idleTimeout, std::chrono::milliseconds(1));
        lastActivity_ = Clock::now();

        int running = 1;
        for (;;) {
            curl_multi_perform(multi_, &running);
            if (callbackError_)
                std::rethrow_exception(callbackError_);
            if (!running)
                break;
            throwIfCancelled(stop);
            const auto quiet = Clock::now() - lastActivity_;
            if (quiet >= idle)
                throw errorFor(CURLE_OPERATION_TIMEDOUT);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(idle - quiet).count() + 1;
            curl_multi_poll(multi_, nullptr, 0, static_cast<int>(std::min<long long>(left, 1000)), nullptr);
            throwIfCancelled(stop);
        }

        CURLcode result = CURLE_OK;
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy_)
                result = message->data.result;
        }
        if (callbackError_)
            std::rethrow_exception(callbackError_);
        if (redirect_)
            return Redirect{status_, *redirect_};
        if (result != CURLE_OK)
            throw errorFor(result);
        // curl takes a connection closed inside the head for the end of the reply.
        if (!headEnded_)
            throw transferError(hop_.url.host(), "reply cut short");
        deliverHead();
        return std::nullopt;
    }

private:
    void release() {
        if (added_)
            curl_multi_remove_handle(multi_, easy_);
        added_ = false;
        if (easy_)
            curl_easy_cleanup(easy_);
        easy_ = nullptr;
        if (multi_)
            curl_multi_cleanup(multi_);
        multi_ = nullptr;
        curl_slist_free_all(headers_);
        headers_ = nullptr;
    }

    void configure() {
        CURL* e = easy_;
        URL wire = hop_.url;
        wire.setFragment(std::nullopt);
        url_ = wire.text();
        curl_easy_setopt(e, CURLOPT_URL, url_.c_str());
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        // A proxy's answer to CONNECT is not the reply.
        curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        // Refuses a body announced longer than allowed before any of it is read.
        curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(out_.request->maxBodyBytes));

        bool hasContentType = false;
        bool hasExpect = false;
        for (const auto& [name, value] : hop_.headers) {
            hasContentType = hasContentType || equalsIgnoringASCIICase(name, "Content-Type");
            hasExpect = hasExpect || equalsIgnoringASCIICase(name, "Expect");
            // curl's syntax for a header sent with an empty value is "Name;".
            const std::string line = value.empty() ? name + ";" : name + ": " + value;
            append(line.c_str());
        }
        // curl would otherwise add a form content type to every body, and a 100-continue wait to large ones.
        if (!hasContentType)
            append("Content-Type:");
        if (!hasExpect)
            append("Expect:");
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers_);

        const std::string& method = hop_.method;
        if (method == "HEAD") {
            curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
        } else if (method == "POST") {
            curl_easy_setopt(e, CURLOPT_POST, 1L);
        } else if (method != "GET" || hop_.body) {
            curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
        }
        if (hop_.body) {
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop_.body->size()));
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, hop_.body->data());
        }

        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, headerCallback);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, writeCallback);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, progressCallback);
        curl_easy_setopt(e, CURLOPT_XFERINFODATA, this);
    }

    void append(const char* line) {
        curl_slist* longer = curl_slist_append(headers_, line);
        if (!longer)
            throw transferError(hop_.url.host(), "cannot start an HTTP exchange");
        headers_ = longer;
    }

    void deliverHead() {
        if (out_.headDelivered)
            return;
        long status = 0;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
        out_.head.status = static_cast<int>(status);
        out_.head.url = hop_.url.text();
        out_.deliverHead();
    }

    // The end of a reply's head: false when it is a redirect to follow, which ends the hop.
    bool headEnded() {
        if (status_ < 200)
            return true;
        headEnded_ = true;
        if (!follow_ || !isRedirect(status_))
            return true;
        redirect_ = out_.head.header("Location");
        return !redirect_;
    }

    static size_t headerCallback(char* data, size_t size, size_t count, void* user) {
        auto* x = static_cast<Exchange*>(user);
        const size_t total = size * count;
        x->lastActivity_ = Clock::now();
        if (x->out_.headDelivered)
            return total; // trailers
        HttpHeaders& headers = x->out_.head.headers;
        std::string_view line(data, total);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.remove_suffix(1);
        if (line.starts_with("HTTP/")) {
            // Each reply (any 1xx too) starts afresh: keep only the last one's headers. "HTTP/1.1 200 OK"
            headers.clear();
            const auto space = line.find(' ');
            const auto code = space == std::string_view::npos ? std::string_view() : line.substr(space + 1, 3);
            x->status_ = 0;
            for (char c : code)
                x->status_ = c >= '0' && c <= '9' ? x->status_ * 10 + (c - '0') : 0;
            return total;
        }
        if (line.empty())
            return x->headEnded() ? total : 0;
        addHeaderLine(headers, line);
        return total;
    }

    static size_t writeCallback(char* data, size_t size, size_t count, void* user) {
        auto* x = static_cast<Exchange*>(user);
        const size_t total = size * count;
        x->lastActivity_ = Clock::now();
        try {
            x->deliverHead();
            x->out_.deliverBody(std::string_view(data, total));
        } catch (...) {
            x->callbackError_ = std::current_exception();
            return 0; // aborts the transfer
        }
        return total;
    }

    static int progressCallback(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
        auto* x = static_cast<Exchange*>(user);
        if (dlnow != x->lastDown_ || ulnow != x->lastUp_) {
            x->lastDown_ = dlnow;
            x->lastUp_ = ulnow;
            x->lastActivity_ = Clock::now();
        }
        return 0;
    }

    HttpError errorFor(CURLcode code) const {
        const std::string& host = hop_.url.host();
        const char* reason = curl_easy_strerror(code);
        switch (code) {
        case CURLE_URL_MALFORMAT:
            return badAddress(reason);
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
            return HttpError(HttpError::Kind::connect, fmt::format("cannot reach {}: {}", host, reason));
        case CURLE_OPERATION_TIMEDOUT:
            return HttpError(HttpError::Kind::timedOut, fmt::format("{} did not answer in time", host));
        case CURLE_FILESIZE_EXCEEDED:
            return tooLargeError(out_.request->url);
        default:
            return transferError(host, reason);
        }
    }

    const Hop& hop_;
    Transfer& out_;
    bool follow_;
    std::string url_;
    CURL* easy_ = nullptr;
    CURLM* multi_ = nullptr;
    curl_slist* headers_ = nullptr;
    bool added_ = false;

    std::exception_ptr callbackError_;
    std::optional<std::string> redirect_;
    int status_ = 0;
    bool headEnded_ = false; // of the final reply
    Clock::time_point lastActivity_ = Clock::now();
    curl_off_t lastDown_ = 0;
    curl_off_t lastUp_ = 0;
};

// The call, hop by hop: redirects are followed here, within http and https, so that credentials stay with
// the origin they were given for and methods change as browsers change them.
void run(const HttpRequest& request, std::stop_token stop, Transfer& t) {
    throwIfCancelled(stop);
    refuseBrokenHeaders(request.headers, request.url);
    std::optional<URL> url = URL::parse(request.url);
    if (!url)
        throw badAddress("not a valid address");
    initCurlOnce();

    static const std::string noBody;
    Hop hop{*url, request.method, request.headers,
            request.body ? &*request.body : request.method == "POST" ? &noBody : nullptr};
    for (int redirects = 0;; ++redirects) {
        if (hop.url.scheme() != "http" && hop.url.scheme() != "https")
            throw badAddress("only http and https are supported");
        std::optional<Redirect> location;
        {
            Exchange exchange(hop, t, request.followRedirects);
            location = exchange.run(stop);
        }
        if (!location)
            return;
        if (redirects == maxRedirects)
            throw transferError(hop.url.host(), "too many redirects");
        std::optional<URL> next = hop.url.resolve(location->address);
        if (!next)
            throw badAddress("not a valid address");
        next->setFragment(std::nullopt);
        t.head.headers.clear();
        // As curl and browsers do: 303 turns any request but HEAD into a GET, 301 and 302 a POST.
        if ((location->status == 303 && hop.method != "HEAD") ||
            ((location->status == 301 || location->status == 302) && hop.method == "POST")) {
            hop.method = "GET";
            hop.body = nullptr;
        }
        // Credentials stay with the origin they were given for.
        if (!hop.url.sameOrigin(*next))
            std::erase_if(hop.headers, [](const auto& header) {
                return equalsIgnoringASCIICase(header.first, "Authorization") ||
                       equalsIgnoringASCIICase(header.first, "Cookie");
            });
        hop.url = std::move(*next);
    }
}

} // namespace

std::optional<std::string> HttpHead::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringASCIICase(key, name))
            return value;
    }
    return std::nullopt;
}

HttpResponse httpFetch(const HttpRequest& request, std::stop_token stop) {
    HttpResponse response;
    // Kept in pieces and joined once whole, so that a body refused on the way never held twice its size
    // while a string grew.
    std::vector<std::string> pieces;
    std::string piece;
    Transfer t;
    t.request = &request;
    t.onBody = [&](std::string_view chunk) {
        piece.append(chunk);
        if (piece.size() >= 256 * 1024)
            pieces.push_back(std::exchange(piece, {}));
    };
    try {
        run(request, stop, t);
    } catch (const HttpError& error) {
        if (error.kind() == HttpError::Kind::tooLarge) {
            // Give what the refused body took back to the system, not just to the allocator.
            pieces = {};
            piece = {};
            malloc_trim(0);
        }
        throw;
    }
    std::size_t size = piece.size();
    for (const auto& each : pieces)
        size += each.size();
    response.body.reserve(size);
    for (auto& each : pieces)
        response.body += std::exchange(each, {});
    response.body += piece;
    static_cast<HttpHead&>(response) = std::move(t.head);
    return response;
}

HttpHead httpFetchLines(const HttpRequest& request, std::stop_token stop,
                        const std::function<void(const HttpHead&)>& onHead,
                        const std::function<void(std::string_view line)>& onLine) {
    std::string pending;
    Transfer t;
    t.request = &request;
    t.onHead = onHead;
    t.onBody = [&](std::string_view chunk) {
        pending.append(chunk);
        size_t start = 0;
        for (size_t end; (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
            if (end - start > request.maxLineBytes)
                throw tooLargeError(request.url);
            std::string_view line(pending.data() + start, end - start);
            if (line.ends_with('\r'))
                line.remove_suffix(1);
            if (onLine)
                onLine(line);
        }
        pending.erase(0, start);
        if (pending.size() > request.maxLineBytes)
            throw tooLargeError(request.url);
    };
    run(request, stop, t);
    if (!pending.empty() && onLine) {
        std::string_view line(pending);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        onLine(line);
    }
    return std::move(t.head);
}

} // namespace vesk
