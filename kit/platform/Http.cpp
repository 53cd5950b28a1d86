#include "platform/Http.h"

#include "platform/ASCII.h"
#include "platform/Cancelled.h"
#include "platform/CurlURL.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <malloc.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace vesk {

namespace {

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
    const CurlURL parsed = parseURL(url);
    return (parsed ? urlPart(parsed.get(), CURLUPART_HOST) : std::nullopt).value_or("the server");
}

HttpError tooLargeError(const std::string& url) {
    return HttpError(HttpError::Kind::tooLarge,
                     fmt::format("{} sent a reply too large to read.", hostOf(url)));
}

struct Transfer {
    CURL* easy = nullptr;
    const HttpRequest* request = nullptr;
    std::size_t received = 0;
    HttpHead head;
    bool headDelivered = false;
    std::function<void(const HttpHead&)> onHead;
    std::function<void(std::string_view)> onBody;
    std::exception_ptr callbackError;
    std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
    curl_off_t lastDown = 0;
    curl_off_t lastUp = 0;

    void deliverHead() {
        if (headDelivered)
            return;
        headDelivered = true;
        long status = 0;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        head.status = static_cast<int>(status);
        char* effective = nullptr;
        if (curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
            head.url = effective;
        if (onHead)
            onHead(head);
    }
};

size_t headerCallback(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t total = size * count;
    t->lastActivity = std::chrono::steady_clock::now();
    std::string_view line(data, total);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // Each reply of a redirect chain (and any 1xx) starts afresh: keep only the last one's headers.
        t->head.headers.clear();
        return total;
    }
    if (line.empty())
        return total;
    if ((line.front() == ' ' || line.front() == '\t') && !t->head.headers.empty()) {
        t->head.headers.back().second += " ";
        t->head.headers.back().second += trim(line);
        return total;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
        return total;
    t->head.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                 std::string(trim(line.substr(colon + 1))));
    return total;
}

size_t writeCallback(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t total = size * count;
    t->lastActivity = std::chrono::steady_clock::now();
    try {
        t->deliverHead();
        t->received += total;
        if (t->received > t->request->maxBodyBytes)
            throw tooLargeError(t->request->url);
        if (t->onBody)
            t->onBody(std::string_view(data, total));
    } catch (...) {
        t->callbackError = std::current_exception();
        return 0; // aborts the transfer
    }
    return total;
}

int progressCallback(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* t = static_cast<Transfer*>(user);
    if (dlnow != t->lastDown || ulnow != t->lastUp) {
        t->lastDown = dlnow;
        t->lastUp = ulnow;
        t->lastActivity = std::chrono::steady_clock::now();
    }
    return 0;
}

struct Handles {
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    curl_slist* headers = nullptr;
    bool added = false;
    ~Handles() {
        if (added)
            curl_multi_remove_handle(multi, easy);
        if (easy)
            curl_easy_cleanup(easy);
        if (multi)
            curl_multi_cleanup(multi);
        curl_slist_free_all(headers);
    }
};

void configure(Handles& h, Transfer& t, const HttpRequest& request) {
    CURL* e = h.easy;
    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // Refuses a body announced longer than allowed before any of it is read.
    curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBodyBytes));

    bool hasContentType = false;
    bool hasExpect = false;
    for (const auto& [name, value] : request.headers) {
        hasContentType = hasContentType || equalsIgnoringASCIICase(name, "Content-Type");
        hasExpect = hasExpect || equalsIgnoringASCIICase(name, "Expect");
        // curl's syntax for a header sent with an empty value is "Name;".
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        h.headers = curl_slist_append(h.headers, line.c_str());
    }
    // curl would otherwise add a form content type to every body, and a 100-continue wait to large ones.
    if (!hasContentType)
        h.headers = curl_slist_append(h.headers, "Content-Type:");
    if (!hasExpect)
        h.headers = curl_slist_append(h.headers, "Expect:");
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, h.headers);

    const std::string& method = request.method;
    if (method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (method == "POST") {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
    } else if (method != "GET" || request.body) {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (request.body || method == "POST") {
        const char* data = request.body ? request.body->data() : "";
        const curl_off_t length = request.body ? static_cast<curl_off_t>(request.body->size()) : 0;
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, length);
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, data);
    }

    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, headerCallback);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, writeCallback);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, progressCallback);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
}

HttpError errorFor(CURLcode code, const std::string& url) {
    const std::string host = hostOf(url);
    const char* reason = curl_easy_strerror(code);
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return HttpError(HttpError::Kind::badURL, fmt::format("unsupported address: {}", reason));
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
        return HttpError(HttpError::Kind::connect, fmt::format("cannot reach {}: {}", host, reason));
    case CURLE_OPERATION_TIMEDOUT:
        return HttpError(HttpError::Kind::timedOut, fmt::format("{} did not answer in time", host));
    case CURLE_FILESIZE_EXCEEDED:
        return tooLargeError(url);
    default:
        return HttpError(HttpError::Kind::transfer, fmt::format("exchange with {} failed: {}", host, reason));
    }
}

// Runs one transfer on a private multi handle so that a stop request can wake the wait at once.
void run(const HttpRequest& request, std::stop_token stop, Transfer& t) {
    initCurlOnce();
    throwIfCancelled(stop);
    Handles h;
    if (!h.easy || !h.multi)
        throw HttpError(HttpError::Kind::transfer, "cannot start an HTTP exchange");
    t.easy = h.easy;
    t.request = &request;
    configure(h, t, request);
    curl_multi_add_handle(h.multi, h.easy);
    h.added = true;

    CURLM* multi = h.multi;
    std::stop_callback wake(stop, [multi] { curl_multi_wakeup(multi); });
    const auto idle = std::max(request.idleTimeout, std::chrono::milliseconds(1));
    t.lastActivity = std::chrono::steady_clock::now();

    int running = 1;
    for (;;) {
        curl_multi_perform(multi, &running);
        if (t.callbackError)
            std::rethrow_exception(t.callbackError);
        if (!running)
            break;
        throwIfCancelled(stop);
        const auto quiet = std::chrono::steady_clock::now() - t.lastActivity;
        if (quiet >= idle)
            throw errorFor(CURLE_OPERATION_TIMEDOUT, request.url);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(idle - quiet).count() + 1;
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::min<long long>(left, 1000)), nullptr);
        throwIfCancelled(stop);
    }

    CURLcode result = CURLE_OK;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == h.easy)
            result = message->data.result;
    }
    if (t.callbackError)
        std::rethrow_exception(t.callbackError);
    if (result != CURLE_OK)
        throw errorFor(result, request.url);
    t.deliverHead();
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
