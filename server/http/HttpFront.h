#pragma once

// The connection side of vesk-server. One event thread accepts connections and reads request heads and
// bodies without blocking, within size limits and deadlines; each complete request goes to a fixed pool
// of workers, and the event thread writes their replies. A slow or idle client therefore holds a
// connection, never a worker. Only a streamed reply is written by its worker, as it arrives.

#include "http/Router.h"

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace vesk::server {

inline constexpr std::size_t headLimit = 64 * 1024; // bytes of a request head, its blank line included
inline constexpr std::size_t headLineLimit = 100;   // header lines of a request head
inline constexpr std::chrono::seconds headTime{5};  // a started head must arrive whole within this
inline constexpr std::chrono::seconds idleTime{
    5}; // a connection without a started request is closed after this
inline constexpr std::chrono::seconds transferTime{60}; // a body or a reply waits at most this for progress

class HttpFront {
public:
    struct Service {
        // The largest body this request may carry; an announced length over it is refused unread.
        std::function<std::size_t(const httplib::Request&)> bodyLimit;
        // The reply to a request the front refuses itself: 400 (unreadable), 413 (body) or 431 (head).
        // The request holds what could be read of it.
        std::function<Reply(const httplib::Request&, int status)> refusal;
        // Answers a complete request on a worker. `socket` is the client's connection: a handler may
        // watch it to notice a client that leaves, and never reads or writes it.
        std::function<Reply(const httplib::Request&, int socket)> answer;
    };

    HttpFront(Service service, int workers);
    ~HttpFront();
    HttpFront(const HttpFront&) = delete;
    HttpFront& operator=(const HttpFront&) = delete;

    // Listens on the address (an IP literal); the bound port (the real one for port 0), or -1.
    int listen(const std::string& host, int port);
    // Serves until stop(); then accepts no more, closes the connections without a running request and
    // returns once the running ones have had their replies.
    void serve();
    // From any thread.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace vesk::server
