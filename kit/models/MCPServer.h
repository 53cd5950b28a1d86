#pragma once

// The local tool server of one command-line run: HTTP/1.1 on 127.0.0.1 with a port the system chooses,
// one JSON-RPC 2.0 message per POST to "/mcp", each answered with one JSON body. It lists the turn's tools
// and answers their calls through the run's handler. Every request must carry the run's bearer token and
// name the listening address as its Host; requests from web pages (an Origin header) are refused. A request
// that names its Authorization or Content-Length twice is refused.

#include "models/ToolTask.h"
#include "service/JSONValue.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace vesk {

class MCPServer {
public:
    // Runs one tool call; may block for as long as the tool takes and may be called from several
    // connections at once. Throwing fails the call: `fatal` is told first.
    using CallHandler = std::function<ToolResult(const std::string& name, const JSONValue& arguments)>;
    using FatalHandler = std::function<void(std::exception_ptr)>;

    // An unfinished request head beyond this gets 431; a body beyond maxBody gets 413, before either is
    // buffered.
    static constexpr std::size_t maxHead = 65536;
    static constexpr std::int64_t maxBody = 16 * 1024 * 1024;

    struct Limits {
        // Connections served at once, one thread each; a connection beyond them is answered 503 and closed.
        std::size_t connections = 16;
        // A connection that sends nothing for this long, between requests or inside one, is closed.
        std::chrono::milliseconds idle{60000};
    };

    // Listens and serves until stop(). `tools` are tool definitions with "name", "description" and
    // "input_schema". Throws ModelError when the listener cannot be made.
    static std::unique_ptr<MCPServer> start(std::string token, const std::vector<JSONValue>& tools,
                                            CallHandler call, FatalHandler fatal, Limits limits);
    static std::unique_ptr<MCPServer> start(std::string token, const std::vector<JSONValue>& tools,
                                            CallHandler call, FatalHandler fatal);

    ~MCPServer();
    MCPServer(const MCPServer&) = delete;
    MCPServer& operator=(const MCPServer&) = delete;

    std::uint16_t port() const { return port_; }

    // Closes the listener, so that new connections are refused, and every open connection, also one whose
    // call is still running (its answer is dropped); then joins every thread of the server. A call still
    // running is waited for: the owner ends its calls first (the command-line run stops them). Never call it
    // from a handler.
    void stop();

    struct Shared;

private:
    MCPServer(std::shared_ptr<Shared> shared, std::uint16_t port);

    std::shared_ptr<Shared> shared_;
    std::uint16_t port_;
    std::thread acceptor_;
};

} // namespace vesk
