#include "support/SilentUpstream.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

namespace vesk::test {

SilentUpstream::SilentUpstream() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
        ::pipe2(stopPipe_, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "silent upstream");
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

SilentUpstream::~SilentUpstream() {
    (void)!::write(stopPipe_[1], "x", 1);
    thread_.join();
    ::close(listener_);
    ::close(stopPipe_[0]);
    ::close(stopPipe_[1]);
}

std::string SilentUpstream::url(std::string_view path) const {
    return fmt::format("http://127.0.0.1:{}{}", port_, path);
}

std::size_t SilentUpstream::answered() const {
    const std::lock_guard lock(mutex_);
    return answered_;
}

std::optional<SilentUpstream::Clock::time_point>
SilentUpstream::waitForEnd(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, timeout, [&] { return ends_.size() >= count; }))
        return std::nullopt;
    return ends_.at(count - 1);
}

void SilentUpstream::serve() {
    while (true) {
        pollfd waiting[2] = {{listener_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(waiting, 2, -1) < 0 && errno == EINTR)
            continue;
        if (waiting[1].revents)
            return;
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        bool goOn = serveOne(fd);
        ::close(fd);
        if (!goOn)
            return;
    }
}

bool SilentUpstream::serveOne(int fd) {
    // The head is enough; the body may still come, and is read away with the wait for the end.
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return true;
        request.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string event = "event: ping\ndata: {\"type\":\"ping\"}\n\n";
    const std::string reply =
        fmt::format("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: "
                    "chunked\r\n\r\n{:x}\r\n{}\r\n",
                    event.size(), event);
    if (::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size()))
        return true;
    {
        const std::lock_guard lock(mutex_);
        ++answered_;
    }
    changed_.notify_all();
    while (true) {
        pollfd waiting[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (::poll(waiting, 2, -1) < 0 && errno == EINTR)
            continue;
        if (waiting[1].revents)
            return false;
        if (::recv(fd, buffer, sizeof buffer, 0) <= 0)
            break;
    }
    {
        const std::lock_guard lock(mutex_);
        ends_.push_back(Clock::now());
    }
    changed_.notify_all();
    return true;
}

} // namespace vesk::test
