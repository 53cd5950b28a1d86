#include "base/Log.h"

#include "base/Clock.h"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>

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

void write(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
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
