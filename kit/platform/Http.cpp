#include "platform/Http.h"

#include "platform/ASCII.h"
#include "platform/Cancelled.h"
#include "platform/URL.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <malloc.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace vesk {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int maxRedirects = 10;
// A pair waiting longer goes with its connections: the local service closes its end after 5 s.
constexpr auto maxIdleTime = std::chrono::seconds(4);
// Under libcurl's own limit, so that the failure is worded here; interim replies count.
constexpr std::size_t maxHeadBytes = 256 * 1024;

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

// RFC 9110's token: what a method or a header name is made of.
bool isToken(std::string_view text) {
    static constexpr std::string_view marks = "!#$%&'*+-.^_`|~";
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               marks.find(c) != std::string_view::npos;
    });
}

// A line break would let a value smuggle in headers or a second request; curl would cut a NUL short. A
// method or name that is not a token could do the same, or make the request line unreadable.
void refuseBrokenRequest(const HttpRequest& request) {
    if (!isToken(request.method))
        throw transferError(hostOf(request.url), "the method is not a valid HTTP method");
    static constexpr std::string_view breaking("\r\n\0", 3);
    for (const auto& [name, value] : request.headers) {
        if (!isToken(name))
            throw transferError(hostOf(request.url), "a header name is not a valid HTTP header name");
        if (value.find_first_of(breaking) != std::string::npos)
            throw transferError(hostOf(request.url), "a header holds a line break or a NUL");
    }
}

// What a caller's header may carry on to another origin: nothing that could be a credential. Any other
// header is dropped there, whatever its name, so that a key sent under a name of its own ("x-api-key")
// stays with its origin too.
bool travelsToAnyOrigin(std::string_view name) {
    for (std::string_view safe : {"Accept", "Accept-Language", "Content-Language", "Content-Type"}) {
        if (equalsIgnoringASCIICase(name, safe))
            return true;
    }
    return false;
}

// The headers that describe a body, meaningless once a redirect dropped it.
bool describesBody(std::string_view name) {
    for (std::string_view body : {"Content-Type", "Content-Length", "Content-Encoding", "Content-Language"}) {
        if (equalsIgnoringASCIICase(name, body))
            return true;
    }
    return false;
}

// libcurl's sockets, kept open between calls, are not handed to the programs the app starts.
curl_socket_t openSocket(void*, curlsocktype, curl_sockaddr* address) {
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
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

using StorePtr = std::unique_ptr<X509_STORE, decltype([](X509_STORE* store) { X509_STORE_free(store); })>;

// The certificate authorities https connections are checked against, read once per process, when the
// first https exchange needs them, on a thread of their own: a bundle takes long to parse, and that first
// exchange waits for it stoppably. Read again only when another file is named.
class Trust {
public:
    static Trust& shared() {
        // Never destroyed, as the pool; the program's end waits for a reading under way, which would
        // otherwise race OpenSSL's own clean-up (registered before, so run after).
        static Trust* trust = [] {
            initCurlOnce();
            auto* made = new Trust;
            std::atexit([] { shared().waitForReadings(); });
            return made;
        }();
        return *trust;
    }

    // The file SSL_CERT_FILE names, else libcurl's bundle (the system's).
    static std::string bundleFile() {
        if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file)
            return file;
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        return info && info->cainfo ? info->cainfo : X509_get_default_cert_file();
    }

    // The authorities read from `file`, once they are (reading it unless it is read or being read); null
    // when it cannot be read.
    StorePtr store(const std::string& file, const std::stop_token& stop) {
        std::unique_lock lock(mutex_);
        for (;;) {
            startReading(file);
            if (ready_) {
                if (store_)
                    X509_STORE_up_ref(store_.get());
                return StorePtr(store_.get());
            }
            changed_.wait(lock, stop, [&] { return ready_ || file_ != file; });
            throwIfCancelled(stop);
        }
    }

private:
    void startReading(const std::string& file) {
        if (file == file_)
            return;
        file_ = file;
        store_.reset();
        ready_ = false;
        ++readings_;
        std::thread([this, file] {
            StorePtr read = load(file);
            const std::lock_guard lock(mutex_);
            if (file == file_ && !ready_) {
                store_ = std::move(read);
                ready_ = true;
            }
            --readings_;
            changed_.notify_all();
        }).detach();
    }

    // As libcurl sets up a store of its own.
    static StorePtr load(const std::string& file) {
        StorePtr store(X509_STORE_new());
        if (!store || X509_STORE_load_file(store.get(), file.c_str()) != 1)
            return nullptr;
        X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
        return store;
    }

    void waitForReadings() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return readings_ == 0; });
    }

    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::string file_;
    StorePtr store_;
    bool ready_ = false;
    int readings_ = 0;
};

// TLS sessions and name lookups, shared by the pairs made under one trust; libcurl locks it through the
// callbacks given here.
class Share {
public:
    Share() {
        handle_ = curl_share_init();
        if (!handle_)
            return;
        curl_share_setopt(handle_, CURLSHOPT_LOCKFUNC, lock);
        curl_share_setopt(handle_, CURLSHOPT_UNLOCKFUNC, unlock);
        curl_share_setopt(handle_, CURLSHOPT_USERDATA, this);
        curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(handle_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    ~Share() {
        if (handle_)
            curl_share_cleanup(handle_);
    }
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;

    CURLSH* handle() const { return handle_; }

private:
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Share*>(user)->locks_.at(static_cast<std::size_t>(data)).lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Share*>(user)->locks_.at(static_cast<std::size_t>(data)).unlock();
    }

    CURLSH* handle_ = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

// libcurl's handles, kept between calls so that what libcurl keeps in them is not thrown away: the multi
// handle holds the open connections, the easy handle its settings' storage. One call uses one pair at a
// time.
struct Handles {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    std::shared_ptr<Share> share; // outlives the easy handle
    std::string origin; // of the last hop, to give a call to the same origin the pair with its connection
    Clock::time_point idleSince;

    Handles() = default;
    Handles(const Handles&) = delete;
    Handles& operator=(const Handles&) = delete;
    ~Handles() {
        if (easy)
            curl_easy_cleanup(easy);
        if (multi)
            curl_multi_cleanup(multi);
    }
};

std::string originOf(const URL& url) {
    return url.scheme() + "://" + url.host() + ":" + std::to_string(url.portOrDefault());
}

class HandlePool {
public:
    static HandlePool& shared() {
        // Never destroyed: a call may still run on another thread while the program ends.
        static HandlePool* pool = [] {
            initCurlOnce();
            return new HandlePool;
        }();
        return *pool;
    }

    // A pair for a call under `trust` (a bundle file): the pairs and TLS sessions of another trust are let
    // go, since libcurl would take their connections and sessions as checked already.
    std::unique_ptr<Handles> take(const std::string& origin, const std::string& trust) {
        std::vector<std::unique_ptr<Handles>> stale; // let go outside the lock
        std::shared_ptr<Share> share;
        {
            const std::lock_guard lock(mutex_);
            if (trust != trust_) {
                trust_ = trust;
                share_ = std::make_shared<Share>();
                stale = std::exchange(idle_, {});
            }
            if (!idle_.empty()) {
                auto same = std::find_if(idle_.rbegin(), idle_.rend(),
                                         [&](const auto& handles) { return handles->origin == origin; });
                auto chosen = same != idle_.rend() ? std::prev(same.base()) : std::prev(idle_.end());
                std::unique_ptr<Handles> handles = std::move(*chosen);
                idle_.erase(chosen);
                return handles;
            }
            share = share_;
        }
        auto handles = std::make_unique<Handles>();
        handles->easy = curl_easy_init();
        handles->multi = curl_multi_init();
        if (!handles->easy || !handles->multi)
            return nullptr;
        handles->share = std::move(share);
        if (handles->share->handle())
            curl_easy_setopt(handles->easy, CURLOPT_SHARE, handles->share->handle());
        return handles;
    }

    void give(std::unique_ptr<Handles> handles) {
        std::unique_ptr<Handles> dropped; // let go outside the lock
        {
            const std::lock_guard lock(mutex_);
            if (handles->share != share_)
                return; // of another trust; let go here
            handles->idleSince = Clock::now();
            idle_.push_back(std::move(handles));
            if (idle_.size() > maxIdle) {
                dropped = std::move(idle_.front()); // the least recently used, with its connections
                idle_.erase(idle_.begin());
            }
        }
        idleAdded_.notify_one();
    }

private:
    static constexpr std::size_t maxIdle = 8;

    HandlePool() {
        std::thread([this] { letIdlePairsGo(); }).detach();
    }

    // Lets each pair go once it has waited `maxIdleTime`, with no call needed: an idle program keeps no
    // connection its server has closed.
    void letIdlePairsGo() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (idle_.empty()) {
                idleAdded_.wait(lock);
                continue;
            }
            const auto due = idle_.front()->idleSince + maxIdleTime; // the oldest first
            if (Clock::now() < due) {
                idleAdded_.wait_until(lock, due);
                continue;
            }
            std::unique_ptr<Handles> old = std::move(idle_.front());
            idle_.erase(idle_.begin());
            lock.unlock();
            old.reset();
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable idleAdded_;
    std::string trust_;
    std::shared_ptr<Share> share_;
    std::vector<std::unique_ptr<Handles>> idle_; // the most recently used last
};

// A pair of handles taken from the pool for one call and given back at its end, unless libcurl failed in
// a way that leaves them in doubt.
class Lease {
public:
    Lease(const URL& url, std::string trust)
        : trust_(std::move(trust)), handles_(HandlePool::shared().take(originOf(url), trust_)) {
        if (!handles_)
            throw transferError(url.host(), "cannot start an HTTP exchange");
    }
    ~Lease() {
        if (handles_ && !spoilt_)
            HandlePool::shared().give(std::move(handles_));
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    Handles& operator*() const { return *handles_; }
    void spoil() { spoilt_ = true; }
    // The bundle file certificates are checked against in this call.
    const std::string& trust() const { return trust_; }

private:
    std::string trust_;
    std::unique_ptr<Handles> handles_;
    bool spoilt_ = false;
};

// One hop on the leased handles; the multi handle lets a stop request wake the wait at once. Redirects are
// not left to curl: the call follows them itself (see `run`). The easy handle is reset before and after
// the hop, so that no setting or callback of one hop reaches the next.
class Exchange {
public:
    Exchange(const Hop& hop, Transfer& out, bool follow, Lease& lease)
        : hop_(hop), out_(out), follow_(follow), lease_(lease), easy_((*lease).easy), multi_((*lease).multi) {
        curl_easy_reset(easy_);
        (*lease).origin = originOf(hop.url);
    }
    ~Exchange() { release(); }
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    // Runs the hop: the address to go on to when its reply is a redirect to follow (its body left unread),
    // else nothing, with the reply delivered.
    std::optional<Redirect> run(const std::stop_token& stop) {
        if (hop_.url.scheme() == "https")
            store_ = Trust::shared().store(lease_.trust(), stop);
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
            if (const CURLMcode code = curl_multi_perform(multi_, &running); code != CURLM_OK)
                throw multiError(code);
            if (callbackError_)
                std::rethrow_exception(callbackError_);
            if (!running)
                break;
            throwIfCancelled(stop);
            const auto quiet = Clock::now() - lastActivity_;
            if (quiet >= idle)
                throw errorFor(CURLE_OPERATION_TIMEDOUT);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(idle - quiet).count() + 1;
            const int wait = static_cast<int>(std::min<long long>(left, 1000));
            if (const CURLMcode code = curl_multi_poll(multi_, nullptr, 0, wait, nullptr); code != CURLM_OK)
                throw multiError(code);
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
        if (added_ && curl_multi_remove_handle(multi_, easy_) != CURLM_OK)
            lease_.spoil();
        added_ = false;
        curl_easy_reset(easy_);
        curl_slist_free_all(headers_);
        headers_ = nullptr;
    }

    HttpError multiError(CURLMcode code) {
        lease_.spoil();
        return transferError(hop_.url.host(), curl_multi_strerror(code));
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
        curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, openSocket);
        // A connection of a pair in use to another origin is not reused after that long either.
        curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(maxIdleTime.count()));
        // A proxy's answer to CONNECT is not the reply.
        curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText_);
        if (out_.request->connectTimeout)
            curl_easy_setopt(
                e, CURLOPT_CONNECTTIMEOUT_MS,
                static_cast<long>(std::max<long long>(out_.request->connectTimeout->count(), 1)));
        // Certificates are checked against the authorities the process read once (see `Trust`), given to
        // each connection, a proxy's included: libcurl reads none itself.
        for (CURLoption location :
             {CURLOPT_CAINFO, CURLOPT_CAPATH, CURLOPT_PROXY_CAINFO, CURLOPT_PROXY_CAPATH})
            curl_easy_setopt(e, location, nullptr);
        curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, useTrust);
        curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, this);
        // Refuses a body announced longer than allowed before any of it is read; a HEAD reply announces the
        // length of a body it does not carry.
        if (hop_.method != "HEAD")
            curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE,
                             static_cast<curl_off_t>(out_.request->maxBodyBytes));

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

    static CURLcode useTrust(CURL*, void* context, void* user) {
        auto* x = static_cast<Exchange*>(user);
        try {
            // An http hop meets TLS only through an https proxy.
            if (!x->store_)
                x->store_ = Trust::shared().store(x->lease_.trust(), {});
        } catch (...) {
            x->callbackError_ = std::current_exception();
            return CURLE_ABORTED_BY_CALLBACK;
        }
        if (!x->store_)
            return CURLE_SSL_CACERT_BADFILE;
        SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(context), x->store_.get());
        return CURLE_OK;
    }

    static size_t headerCallback(char* data, size_t size, size_t count, void* user) {
        auto* x = static_cast<Exchange*>(user);
        const size_t total = size * count;
        x->lastActivity_ = Clock::now();
        if (x->out_.headDelivered)
            return total; // trailers
        x->headBytes_ += total;
        if (x->headBytes_ > maxHeadBytes) {
            x->callbackError_ =
                std::make_exception_ptr(transferError(x->hop_.url.host(), "its reply's head is too large"));
            return 0;
        }
        try {
            return x->readHeaderLine(std::string_view(data, total)) ? total : 0;
        } catch (...) {
            x->callbackError_ = std::current_exception();
            return 0; // aborts the transfer
        }
    }

    // False when the line ends the hop.
    bool readHeaderLine(std::string_view line) {
        HttpHeaders& headers = out_.head.headers;
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.remove_suffix(1);
        if (line.starts_with("HTTP/")) {
            // Each reply (any 1xx too) starts afresh: keep only the last one's headers. "HTTP/1.1 200 OK"
            headers.clear();
            const auto space = line.find(' ');
            const auto code = space == std::string_view::npos ? std::string_view() : line.substr(space + 1, 3);
            status_ = 0;
            for (char c : code)
                status_ = c >= '0' && c <= '9' ? status_ * 10 + (c - '0') : 0;
            return true;
        }
        if (line.empty())
            return headEnded();
        addHeaderLine(headers, line);
        return true;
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

    // libcurl's own account of the failure when it gave one (it names the host, never a header or body),
    // else the text of its code.
    std::string detail(CURLcode code) const {
        std::string_view text(errorText_);
        while (!text.empty() && (text.back() == '\n' || text.back() == '.'))
            text.remove_suffix(1);
        return text.empty() ? curl_easy_strerror(code) : std::string(text);
    }

    // The reason of the OpenSSL error in libcurl's account ("OpenSSL/3.0.2: error:0A00010B:SSL
    // routines::wrong version number"), 0 when it names none.
    int tlsFailure() const {
        const std::string_view text(errorText_);
        const auto at = text.find("error:");
        if (at == std::string_view::npos)
            return 0;
        const std::string number(text.substr(at + 6, 8));
        char* end = nullptr;
        const unsigned long error = std::strtoul(number.c_str(), &end, 16);
        if (number.size() != 8 || end != number.c_str() + 8 || ERR_GET_LIB(error) != ERR_LIB_SSL)
            return 0;
        return ERR_GET_REASON(error);
    }

    HttpError errorFor(CURLcode code) const {
        const std::string& host = hop_.url.host();
        switch (code) {
        case CURLE_URL_MALFORMAT:
            return badAddress(detail(code));
        case CURLE_COULDNT_RESOLVE_HOST:
            return HttpError(HttpError::Kind::connect,
                             fmt::format("cannot reach {}: no address found for that name", host));
        case CURLE_COULDNT_RESOLVE_PROXY:
            return HttpError(HttpError::Kind::connect,
                             fmt::format("cannot reach {}: no address found for the proxy", host));
        case CURLE_COULDNT_CONNECT: {
            // What the system said ("Connection refused") reads better than libcurl's summary.
            long systemError = 0;
            curl_easy_getinfo(easy_, CURLINFO_OS_ERRNO, &systemError);
            return HttpError(
                HttpError::Kind::connect,
                fmt::format("cannot reach {}: {}", host,
                            systemError ? std::strerror(static_cast<int>(systemError)) : detail(code)));
        }
        case CURLE_OPERATION_TIMEDOUT:
            return HttpError(HttpError::Kind::timedOut, fmt::format("{} did not answer in time", host));
        case CURLE_FILESIZE_EXCEEDED:
            return tooLargeError(out_.request->url);
        case CURLE_PARTIAL_FILE:
            return transferError(host, "reply cut short");
        case CURLE_GOT_NOTHING:
            // Nothing came, or less than a whole status line.
            return transferError(host, "it closed the connection without a whole reply");
        case CURLE_PEER_FAILED_VERIFICATION: {
            // libcurl checks the name itself once OpenSSL found the chain of authorities good, and words
            // that failure its own way.
            std::string reason = detail(code);
            if (!reason.starts_with("SSL certificate problem"))
                return transferError(host, fmt::format("its certificate is for another name than {}", host));
            return transferError(host, fmt::format("its certificate is not trusted ({})", reason));
        }
        case CURLE_SSL_CACERT_BADFILE:
            return transferError(
                host, fmt::format("the trusted certificates in {} cannot be read", lease_.trust()));
        case CURLE_SSL_CONNECT_ERROR:
            if (tlsFailure() == SSL_R_WRONG_VERSION_NUMBER)
                return transferError(host, "it does not speak https on that port");
            return transferError(host, fmt::format("no secure connection could be made ({})", detail(code)));
        case CURLE_RECV_ERROR: {
            long systemError = 0;
            curl_easy_getinfo(easy_, CURLINFO_OS_ERRNO, &systemError);
            if (systemError != ECONNRESET)
                return transferError(host, detail(code));
            // What a server that speaks only https does with a plain request.
            if (hop_.url.scheme() == "http" && status_ == 0)
                return transferError(host, "it broke the connection off without a reply; it may want https");
            return transferError(host, "it broke the connection off");
        }
        default:
            return transferError(host, detail(code));
        }
    }

    const Hop& hop_;
    Transfer& out_;
    bool follow_;
    Lease& lease_;
    CURL* easy_;
    CURLM* multi_;
    std::string url_;
    char errorText_[CURL_ERROR_SIZE] = {};
    curl_slist* headers_ = nullptr;
    bool added_ = false;

    StorePtr store_;
    std::exception_ptr callbackError_;
    std::size_t headBytes_ = 0;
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
    refuseBrokenRequest(request);
    std::optional<URL> url = URL::parse(request.url);
    if (!url)
        throw badAddress("not a valid address");
    Lease lease(*url, Trust::bundleFile());

    static const std::string noBody;
    Hop hop{*url, request.method, request.headers,
            request.body               ? &*request.body
            : request.method == "POST" ? &noBody
                                       : nullptr};
    for (int redirects = 0;; ++redirects) {
        if (hop.url.scheme() != "http" && hop.url.scheme() != "https")
            throw badAddress("only http and https are supported");
        std::optional<Redirect> location;
        {
            Exchange exchange(hop, t, request.followRedirects, lease);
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
            std::erase_if(hop.headers, [](const auto& header) { return describesBody(header.first); });
        }
        // Credentials stay with the origin they were given for.
        if (!hop.url.sameOrigin(*next))
            std::erase_if(hop.headers, [](const auto& header) { return !travelsToAnyOrigin(header.first); });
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

HttpHead httpFetchChunks(const HttpRequest& request, std::stop_token stop,
                         const std::function<void(const HttpHead&)>& onHead,
                         const std::function<void(std::string_view bytes)>& onBytes) {
    Transfer t;
    t.request = &request;
    t.onHead = onHead;
    t.onBody = onBytes;
    run(request, stop, t);
    return std::move(t.head);
}

} // namespace vesk
