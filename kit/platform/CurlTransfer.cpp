// libcurl is loaded only when an exchange needs it (https, user info, a proxy): a process that talks plain
// http never maps it or the TLS libraries it pulls in. <curl/curl.h> is included for its types only.

#include "platform/HttpTransfer.h"

#include "platform/ASCII.h"
#include "platform/Cancelled.h"

#include <curl/curl.h>
#include <dlfcn.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <string>

namespace vesk {

namespace {

// The few libcurl functions used, resolved once. Member names differ from curl's own so that its
// type-checking macros do not apply to them.
struct Curl {
    std::string error; // why loading failed; empty when loaded
    CURLcode (*globalInit)(long);
    CURL* (*easyInit)();
    void (*easyCleanup)(CURL*);
    CURLcode (*easySetopt)(CURL*, CURLoption, ...);
    CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...);
    const char* (*easyStrerror)(CURLcode);
    CURLM* (*multiInit)();
    CURLMcode (*multiAddHandle)(CURLM*, CURL*);
    CURLMcode (*multiRemoveHandle)(CURLM*, CURL*);
    CURLMcode (*multiCleanup)(CURLM*);
    CURLMcode (*multiPerform)(CURLM*, int*);
    CURLMcode (*multiPoll)(CURLM*, curl_waitfd[], unsigned, int, int*);
    CURLMcode (*multiWakeup)(CURLM*);
    CURLMsg* (*multiInfoRead)(CURLM*, int*);
    curl_slist* (*slistAppend)(curl_slist*, const char*);
    void (*slistFreeAll)(curl_slist*);
};

Curl load() {
    Curl c{};
    // Never closed: libcurl keeps global state for the life of the process.
    void* library = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        c.error = why ? why : "libcurl.so.4 cannot be loaded";
        return c;
    }
    bool missing = false;
    auto bind = [&](auto& slot, const char* name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(library, name));
        if (!slot && !missing) {
            missing = true;
            c.error = fmt::format("libcurl.so.4 lacks {}", name);
        }
    };
    bind(c.globalInit, "curl_global_init");
    bind(c.easyInit, "curl_easy_init");
    bind(c.easyCleanup, "curl_easy_cleanup");
    bind(c.easySetopt, "curl_easy_setopt");
    bind(c.easyGetinfo, "curl_easy_getinfo");
    bind(c.easyStrerror, "curl_easy_strerror");
    bind(c.multiInit, "curl_multi_init");
    bind(c.multiAddHandle, "curl_multi_add_handle");
    bind(c.multiRemoveHandle, "curl_multi_remove_handle");
    bind(c.multiCleanup, "curl_multi_cleanup");
    bind(c.multiPerform, "curl_multi_perform");
    bind(c.multiPoll, "curl_multi_poll");
    bind(c.multiWakeup, "curl_multi_wakeup");
    bind(c.multiInfoRead, "curl_multi_info_read");
    bind(c.slistAppend, "curl_slist_append");
    bind(c.slistFreeAll, "curl_slist_free_all");
    if (!missing && c.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        c.error = "libcurl did not initialise";
    return c;
}

const Curl& curl(const std::string& url) {
    static const Curl loaded = load(); // thread-safe, once
    if (!loaded.error.empty())
        throw HttpError(HttpError::Kind::transfer,
                        fmt::format("exchange with {} failed: {}", hostOf(url), loaded.error));
    return loaded;
}

struct Transfer {
    const Curl* api = nullptr;
    CURL* easy = nullptr;
    HttpTransfer* out = nullptr;
    std::exception_ptr callbackError;
    std::chrono::steady_clock::time_point lastActivity = std::chrono::steady_clock::now();
    curl_off_t lastDown = 0;
    curl_off_t lastUp = 0;

    void deliverHead() {
        if (out->headDelivered)
            return;
        long status = 0;
        api->easyGetinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        out->head.status = static_cast<int>(status);
        char* effective = nullptr;
        if (api->easyGetinfo(easy, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective)
            out->head.url = effective;
        out->deliverHead();
    }
};

size_t headerCallback(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t total = size * count;
    t->lastActivity = std::chrono::steady_clock::now();
    if (t->out->headDelivered)
        return total; // trailers
    HttpHeaders& headers = t->out->head.headers;
    std::string_view line(data, total);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // Each reply of a redirect chain (and any 1xx) starts afresh: keep only the last one's headers.
        headers.clear();
        return total;
    }
    addHeaderLine(headers, line);
    return total;
}

size_t writeCallback(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t total = size * count;
    t->lastActivity = std::chrono::steady_clock::now();
    try {
        t->deliverHead();
        t->out->deliverBody(std::string_view(data, total));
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
    const Curl& api;
    CURL* easy = api.easyInit();
    CURLM* multi = api.multiInit();
    curl_slist* headers = nullptr;
    bool added = false;
    ~Handles() {
        if (added)
            api.multiRemoveHandle(multi, easy);
        if (easy)
            api.easyCleanup(easy);
        if (multi)
            api.multiCleanup(multi);
        api.slistFreeAll(headers);
    }
};

void configure(Handles& h, Transfer& t, const HttpRequest& request, long maxRedirects) {
    const Curl& api = h.api;
    CURL* e = h.easy;
    api.easySetopt(e, CURLOPT_URL, request.url.c_str());
    api.easySetopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    api.easySetopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    api.easySetopt(e, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    api.easySetopt(e, CURLOPT_MAXREDIRS, maxRedirects);
    api.easySetopt(e, CURLOPT_NOSIGNAL, 1L);
    // Refuses a body announced longer than allowed before any of it is read.
    api.easySetopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBodyBytes));

    bool hasContentType = false;
    bool hasExpect = false;
    for (const auto& [name, value] : request.headers) {
        hasContentType = hasContentType || equalsIgnoringASCIICase(name, "Content-Type");
        hasExpect = hasExpect || equalsIgnoringASCIICase(name, "Expect");
        // curl's syntax for a header sent with an empty value is "Name;".
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        h.headers = api.slistAppend(h.headers, line.c_str());
    }
    // curl would otherwise add a form content type to every body, and a 100-continue wait to large ones.
    if (!hasContentType)
        h.headers = api.slistAppend(h.headers, "Content-Type:");
    if (!hasExpect)
        h.headers = api.slistAppend(h.headers, "Expect:");
    api.easySetopt(e, CURLOPT_HTTPHEADER, h.headers);

    const std::string& method = request.method;
    if (method == "HEAD") {
        api.easySetopt(e, CURLOPT_NOBODY, 1L);
    } else if (method == "POST") {
        api.easySetopt(e, CURLOPT_POST, 1L);
    } else if (method != "GET" || request.body) {
        api.easySetopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    if (request.body || method == "POST") {
        const char* data = request.body ? request.body->data() : "";
        const curl_off_t length = request.body ? static_cast<curl_off_t>(request.body->size()) : 0;
        api.easySetopt(e, CURLOPT_POSTFIELDSIZE_LARGE, length);
        api.easySetopt(e, CURLOPT_POSTFIELDS, data);
    }

    api.easySetopt(e, CURLOPT_HEADERFUNCTION, headerCallback);
    api.easySetopt(e, CURLOPT_HEADERDATA, &t);
    api.easySetopt(e, CURLOPT_WRITEFUNCTION, writeCallback);
    api.easySetopt(e, CURLOPT_WRITEDATA, &t);
    api.easySetopt(e, CURLOPT_NOPROGRESS, 0L);
    api.easySetopt(e, CURLOPT_XFERINFOFUNCTION, progressCallback);
    api.easySetopt(e, CURLOPT_XFERINFODATA, &t);
}

HttpError errorFor(const Curl& api, CURLcode code, const std::string& url) {
    const std::string host = hostOf(url);
    const char* reason = api.easyStrerror(code);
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

} // namespace

// One transfer on a private multi handle, so that a stop request can wake the wait at once.
void runOverCurl(const HttpRequest& request, std::stop_token stop, HttpTransfer& out, long maxRedirects) {
    throwIfCancelled(stop);
    const Curl& api = curl(request.url);
    Handles h{api};
    if (!h.easy || !h.multi)
        throw HttpError(HttpError::Kind::transfer, "cannot start an HTTP exchange");
    Transfer t;
    t.api = &api;
    t.easy = h.easy;
    t.out = &out;
    configure(h, t, request, maxRedirects);
    api.multiAddHandle(h.multi, h.easy);
    h.added = true;

    CURLM* multi = h.multi;
    std::stop_callback wake(stop, [&api, multi] { api.multiWakeup(multi); });
    const auto idle = std::max(request.idleTimeout, std::chrono::milliseconds(1));
    t.lastActivity = std::chrono::steady_clock::now();

    int running = 1;
    for (;;) {
        api.multiPerform(multi, &running);
        if (t.callbackError)
            std::rethrow_exception(t.callbackError);
        if (!running)
            break;
        throwIfCancelled(stop);
        const auto quiet = std::chrono::steady_clock::now() - t.lastActivity;
        if (quiet >= idle)
            throw errorFor(api, CURLE_OPERATION_TIMEDOUT, request.url);
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(idle - quiet).count() + 1;
        api.multiPoll(multi, nullptr, 0, static_cast<int>(std::min<long long>(left, 1000)), nullptr);
        throwIfCancelled(stop);
    }

    CURLcode result = CURLE_OK;
    int queued = 0;
    while (CURLMsg* message = api.multiInfoRead(multi, &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == h.easy)
            result = message->data.result;
    }
    if (t.callbackError)
        std::rethrow_exception(t.callbackError);
    if (result != CURLE_OK)
        throw errorFor(api, result, request.url);
    t.deliverHead();
}

} // namespace vesk
