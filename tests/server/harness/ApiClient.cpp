#include "server/harness/ApiClient.h"

#include "service/Coding.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace vesk {
void PrintTo(const JSONValue& value, std::ostream* out) {
    *out << jsonString(value);
}
} // namespace vesk

namespace vesk::test {

const std::string serverProgram = VESK_SERVER_PROGRAM;

JSONValue Response::json() const {
    try {
        return JSONValue::parse(body);
    } catch (const std::exception& error) {
        ADD_FAILURE() << "reply is not JSON (" << error.what() << "): " << body;
        return {};
    }
}

std::string Response::header(const std::string& name) const {
    auto found = headers.find(name);
    return found == headers.end() ? std::string() : found->second;
}

std::string rawExchange(int port, const std::string& request) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        throw std::runtime_error("cannot connect");
    }
    timeval timeout{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    for (std::size_t sent = 0; sent < request.size();) {
        ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += static_cast<std::size_t>(n);
    }
    // One response: the head, then Content-Length bytes (or everything until the server closes).
    std::string answer;
    char buffer[4096];
    while (true) {
        auto headEnd = answer.find("\r\n\r\n");
        if (headEnd != std::string::npos) {
            auto length = answer.find("Content-Length: ");
            if (length != std::string::npos && length < headEnd &&
                answer.size() >= headEnd + 4 + std::stoul(answer.substr(length + 16)))
                break;
        }
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return answer;
}

JSONValue json(std::string_view text) {
    return JSONValue::parse(text);
}

const JSONValue& at(const JSONValue& value, std::string_view path) {
    static const JSONValue missing;
    const JSONValue* current = &value;
    while (!path.empty() && current) {
        auto dot = path.find('.');
        std::string_view key = path.substr(0, dot);
        if (auto list = current->arrayValue()) {
            std::size_t index = std::stoul(std::string(key));
            current = index < list->size() ? &(*list)[index] : nullptr;
        } else {
            current = current->member(key);
        }
        path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
    }
    return current ? *current : missing;
}

std::string text(const JSONValue& value, std::string_view path) {
    auto string = at(value, path).stringValue();
    return string ? *string : std::string();
}

Response Api::send(const std::string& method, const std::string& target, const std::string& body,
                   httplib::Headers headers) const {
    httplib::Client client("127.0.0.1", port_);
    client.set_read_timeout(60);
    client.set_write_timeout(60);
    if (!token_.empty() && !headers.count("Authorization"))
        headers.emplace("Authorization", "Bearer " + token_);
    httplib::Request req;
    req.method = method;
    req.path = target;
    req.headers = headers;
    req.body = body;
    if (!body.empty() && !req.headers.count("Content-Type"))
        req.headers.emplace("Content-Type", "application/json");
    auto result = client.send(req);
    if (!result)
        throw std::runtime_error(method + " " + target + " failed: " + httplib::to_string(result.error()));
    return Response{result->status, result->body, result->headers};
}

Response Api::get(const std::string& path, const httplib::Headers& headers) const {
    return send("GET", "/api/" + path, {}, headers);
}
Response Api::post(const std::string& path, const std::string& body, const httplib::Headers& headers) const {
    return send("POST", "/api/" + path, body, headers);
}
Response Api::put(const std::string& path, const std::string& body, const httplib::Headers& headers) const {
    return send("PUT", "/api/" + path, body, headers);
}
Response Api::patch(const std::string& path, const std::string& body, const httplib::Headers& headers) const {
    return send("PATCH", "/api/" + path, body, headers);
}
Response Api::del(const std::string& path, const httplib::Headers& headers) const {
    return send("DELETE", "/api/" + path, {}, headers);
}

std::string signinCode(const LocalService& server, const std::string& name) {
    Api site(server);
    auto reply = site.send("POST", "/signin", "challenge=" + std::string(pkceChallenge) + "&name=" + name,
                           {{"Content-Type", "application/x-www-form-urlencoded"}});
    std::string location = reply.header("Location");
    const std::string prefix = "vesk://signin?code=";
    if (reply.status != 303 || location.rfind(prefix, 0) != 0)
        return {};
    return location.substr(prefix.size(), 43);
}

std::string signIn(const LocalService& server, const std::string& name) {
    std::string code = signinCode(server, name);
    auto reply = Api(server).post("auth/token", R"({"code":")" + code + R"(","verifier":")" +
                                                    std::string(pkceVerifier) + R"("})");
    if (reply.status != 200)
        throw std::runtime_error("sign-in failed: " + reply.body);
    return *reply.json().member("token")->stringValue();
}

} // namespace vesk::test
