#pragma once

// One HTTP exchange over libcurl: blocking, cancellable, http/https only.
//
// - `httpFetch` returns the whole reply; `httpFetchLines` hands over the head (status and headers) before
//   any body byte, then the body line by line (for server-sent events), `httpFetchChunks` then the body's
//   bytes as they arrive (to relay them). A non-2xx status is a reply, not an error: the caller decides.
// - The idle timeout is "no bytes for that long" (connecting included), never a total deadline.
// - A body longer than the request's `maxBodyBytes` (a line longer than `maxLineBytes` for
//   `httpFetchLines`) ends the exchange with `HttpError` of kind `tooLarge`: refused at the head when the
//   announced length is over, else as soon as the bytes received are; what was kept is given back.
// - A stop request aborts the transfer at once and the call throws `Cancelled`.
// - Redirects are followed, only to http and https. On to another origin (scheme, host or port) only the
//   caller's Accept, Accept-Language, Content-Language and Content-Type headers go: whatever a header's
//   name, a credential in it stays with its origin. A redirect that drops the body drops the headers that
//   describe it.
// - A method or header name that is not an HTTP token, or a header value holding CR, LF or NUL, is refused
//   before anything is sent.
// - Connections, TLS sessions and name lookups are kept for the next calls; a connection left idle for 4 s
//   is closed. Certificates are checked against the system's bundle, or the file SSL_CERT_FILE names,
//   read once per process (again when it names another file).
// - A transfer failure throws `HttpError`; its text names the host, never a header or body, and says what
//   went wrong in plain words ("cannot reach example.org: Connection refused").
// - Callbacks run on the calling thread; an exception thrown by one aborts the transfer and is rethrown.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HttpHeaders headers;             // sent as given, in order
    std::optional<std::string> body; // sent as is; set a content type header yourself
    std::chrono::milliseconds idleTimeout = std::chrono::seconds(60);
    // How long opening a connection may take; none leaves it to the idle timeout and libcurl's default.
    std::optional<std::chrono::milliseconds> connectTimeout;
    bool followRedirects = true;
    std::size_t maxBodyBytes = std::size_t(64) << 20;
    std::size_t maxLineBytes = std::size_t(1) << 20; // httpFetchLines only
};

struct HttpHead {
    int status = 0;
    HttpHeaders headers; // of the final reply after redirects, names as received
    std::string url;     // the final address after redirects

    // The first header of that name, compared without case.
    std::optional<std::string> header(std::string_view name) const;
};

struct HttpResponse : HttpHead {
    std::string body;
};

class HttpError : public std::runtime_error {
public:
    enum class Kind {
        badURL,   // not parseable, or a scheme other than http/https (also on a redirect)
        connect,  // name lookup or connection failed
        timedOut, // idle for longer than the request's idle timeout
        transfer, // anything else that broke the exchange (TLS, reset, malformed reply)
        tooLarge, // the body (or one of its lines) is longer than the request allows
    };
    HttpError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

HttpResponse httpFetch(const HttpRequest& request, std::stop_token stop = {});

// `onHead` is called once, before the first line. Lines come without their "\n" or "\r\n"; a last line
// without a newline is delivered at the end. Returns the head as well.
HttpHead httpFetchLines(const HttpRequest& request, std::stop_token stop,
                        const std::function<void(const HttpHead&)>& onHead,
                        const std::function<void(std::string_view line)>& onLine);

// `onHead` is called once, before the first bytes of the body.
HttpHead httpFetchChunks(const HttpRequest& request, std::stop_token stop,
                         const std::function<void(const HttpHead&)>& onHead,
                         const std::function<void(std::string_view bytes)>& onBytes);

} // namespace vesk
