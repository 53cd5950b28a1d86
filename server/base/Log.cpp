#include "base/Log.h"

#include "base/Clock.h"

#include <fmt/format.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace vesk::server {

namespace {

std::string now() {
    using namespace std::chrono;
    return isoTime(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// Control characters of a client's path would forge log lines.
std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text)
        out += (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
    return out;
}

// One write(2) per line, without stdio's lock: a line of a pipe's atomic size never mixes with another,
// and a writer the scheduler stops midway holds up no other thread.
void write(const std::string& line) {
    std::string_view rest = line;
    while (!rest.empty()) {
        ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // no log to write to
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

} // namespace

void logLine(std::string_view text) {
    write(fmt::format("{} vesk-server: {}\n", now(), printable(text)));
}

void logRequest(std::string_view method, std::string_view path, int status, double milliseconds) {
    write(fmt::format("{} {} {} {} {:.1f}ms\n", now(), printable(method), printable(path), status,
                      milliseconds));
}

} // namespace vesk::server
