// The local tool server's request handling, through its socket (the parser is private to it): any bytes
// get one well-formed HTTP answer and the connection ends; a JSON-RPC body behind a valid head gets a
// JSON-RPC answer. The first byte chooses: odd wraps the rest as the body of a valid request; even sends the
// rest as it is, with "{token}" and "{host}" replaced by the run's token and address.

#include "FuzzTarget.h"

#include "models/MCPServer.h"
#include "service/Coding.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <stdexcept>

using namespace vesk;

namespace {

const std::string token = "fuzz-token";

MCPServer& server() {
    static const std::unique_ptr<MCPServer> running = MCPServer::start(
        token,
        {JSONValue::parse(
            R"({"name":"show_quiz","description":"A quiz.","input_schema":{"type":"object"}})")},
        [](const std::string& name, const JSONValue& arguments) {
            if (name == "fail")
                throw std::runtime_error("the tool failed");
            return ToolResult{jsonString(arguments), name != "show_quiz"};
        },
        [](std::exception_ptr) {});
    return *running;
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Sends the bytes, ends the sending side and reads the answer until the server closes.
std::string exchange(std::uint16_t port, const std::string& request) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        fuzz::fail("cannot connect to the tool server");
    std::size_t sent = 0;
    while (sent < request.size()) {
        ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // the server answered early and closed
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    std::string answer;
    char buffer[65536];
    // libFuzzer's -timeout interrupts waits with SIGALRM now and then: only 10 s of silence fail.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        if (polled < 0 && errno == EINTR)
            continue;
        if (polled != 1)
            fuzz::fail("the tool server neither answered nor closed within 10 s");
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        if (n <= 0)
            break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
}

int statusOf(const std::string& answer) {
    if (!answer.starts_with("HTTP/1.1 ") || answer.size() < 12)
        fuzz::fail("not an HTTP answer: " + answer.substr(0, 100));
    return std::stoi(answer.substr(9, 3));
}

} // namespace

VESK_FUZZ_TARGET(tool_server) {
    fuzz::Choices choices(input);
    bool wrapped = choices.byte() % 2 == 1;
    MCPServer& running = server();
    std::string host = "127.0.0.1:" + std::to_string(running.port());
    std::string request;
    if (wrapped) {
        request = "POST /mcp HTTP/1.1\r\nHost: " + host + "\r\nAuthorization: Bearer " + token +
                  "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(input.size()) +
                  "\r\n\r\n" + std::string(input);
    } else {
        request = std::string(input);
        replaceAll(request, "{token}", token);
        replaceAll(request, "{host}", host);
    }
    std::string answer = exchange(running.port(), request);
    if (answer.empty())
        return; // an unfinished request: the connection ends without an answer
    int status = statusOf(answer);
    if (!wrapped)
        return;
    if (status == 202)
        return;
    if (status != 200)
        fuzz::fail("a valid request was refused: " + answer.substr(0, 200));
    auto bodyAt = answer.find("\r\n\r\n");
    try {
        JSONValue reply = JSONValue::parse(std::string_view(answer).substr(bodyAt + 4));
        const JSONValue* version = reply.member("jsonrpc");
        if (!version || !version->isString() || *version->stringValue() != "2.0")
            fuzz::fail("not a JSON-RPC answer: " + answer.substr(bodyAt + 4, 200));
    } catch (const DecodingError& error) {
        fuzz::fail("the answer is not JSON: " + std::string(error.what()));
    }
}
