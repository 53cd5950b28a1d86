#include "server/harness/ServerProcess.h"

#include "service/Coding.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace vesk {
void PrintTo(const JSONValue& value, std::ostream* out) {
    *out << jsonString(value);
}
} // namespace vesk

namespace vesk::test {

namespace {

std::string readAll(int fd) {
    std::string out;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Starts the program with stdout on a pipe and stderr into a file; returns the pid.
pid_t spawn(const std::vector<std::string>& args, int& outRead, const std::filesystem::path& errPath) {
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    int errFd = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);
    std::vector<std::string> argv{VESK_SERVER_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargs;
    for (auto& a : argv)
        cargs.push_back(a.data());
    cargs.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, VESK_SERVER_PROGRAM, &actions, nullptr, cargs.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    close(errFd);
    if (rc != 0)
        throw std::runtime_error("cannot start vesk-server");
    outRead = pipeFds[0];
    return pid;
}

int exitCodeOf(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

ServerDir::ServerDir() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() / ("vesk-server-test-" + std::to_string(random()));
    std::filesystem::create_directories(path_);
}

ServerDir::~ServerDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

Finished runServer(const std::vector<std::string>& args) {
    ServerDir scratch;
    int out = -1;
    pid_t pid = spawn(args, out, scratch.path() / "stderr");
    Finished finished;
    finished.out = readAll(out);
    close(out);
    finished.exitCode = exitCodeOf(pid);
    finished.err = readFile(scratch.path() / "stderr");
    return finished;
}

ServerProcess::ServerProcess(const ServerDir& dir, std::vector<std::string> extra) {
    std::vector<std::string> args{"--port", "0", "--db", dir.db().string()};
    bool starters = false;
    for (auto it = extra.begin(); it != extra.end();)
        if (*it == "--starters")
            starters = true, it = extra.erase(it);
        else
            ++it;
    if (!starters)
        args.push_back("--no-starters");
    args.insert(args.end(), extra.begin(), extra.end());
    logPath_ =
        dir.path() /
        ("server-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".log");
    pid_ = spawn(args, out_, logPath_);

    // The ready line, with a generous limit for a loaded machine.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (readyLine_.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        pollfd fd{out_, POLLIN, 0};
        if (left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0)
            throw std::runtime_error("vesk-server printed no ready line: " + log());
        char c;
        if (read(out_, &c, 1) != 1)
            throw std::runtime_error("vesk-server ended before its ready line: " + log());
        readyLine_ += c;
    }
    readyLine_.pop_back();
    auto colon = readyLine_.rfind(':');
    port_ = std::atoi(readyLine_.c_str() + colon + 1);
}

ServerProcess::~ServerProcess() {
    if (pid_ > 0)
        stop();
}

std::string ServerProcess::url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/";
}

int ServerProcess::stop() {
    if (pid_ <= 0)
        return -1;
    kill(pid_, SIGTERM);
    laterOutput_ = readAll(out_);
    close(out_);
    int code = exitCodeOf(pid_);
    pid_ = -1;
    return code;
}

std::string ServerProcess::log() const {
    return readFile(logPath_);
}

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

std::string signinCode(const ServerProcess& server, const std::string& name) {
    Api site(server);
    auto reply = site.send("POST", "/signin", "challenge=" + std::string(pkceChallenge) + "&name=" + name,
                           {{"Content-Type", "application/x-www-form-urlencoded"}});
    std::string location = reply.header("Location");
    const std::string prefix = "vesk://signin?code=";
    if (reply.status != 303 || location.rfind(prefix, 0) != 0)
        return {};
    return location.substr(prefix.size(), 43);
}

std::string signIn(const ServerProcess& server, const std::string& name) {
    std::string code = signinCode(server, name);
    auto reply = Api(server).post("auth/token", R"({"code":")" + code + R"(","verifier":")" +
                                                    std::string(pkceVerifier) + R"("})");
    if (reply.status != 200)
        throw std::runtime_error("sign-in failed: " + reply.body);
    return *reply.json().member("token")->stringValue();
}

} // namespace vesk::test
