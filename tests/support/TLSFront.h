#pragma once

// A TLS front for a plain loopback server in tests: it listens on 127.0.0.1 (a free port) and passes every
// connection through to `backendPort`, TLS taken off when the client starts with a handshake, plain bytes
// as they come otherwise, so that https://127.0.0.1:PORT and http://127.0.0.1:PORT reach the same server.
// Its certificate is made at start, self-signed, for the names given (DNS names, or IP addresses when they
// read as one); `trustFile()` is a bundle that holds it, to give to SSL_CERT_FILE.
//
//   vesk::test::ScriptedServer server;
//   vesk::test::TLSFront front(server.port());
//   vesk::test::ScopedEnv trust("SSL_CERT_FILE", front.trustFile());
//   ... client calls front.url("/api/") ...

#include "support/TempDir.h"

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vesk::test {

class TLSFront {
public:
    // With `withSystemBundle`, the trust file holds the system's certificate authorities too. Without
    // `plainToo`, plain bytes meet a TLS handshake, as on a port that speaks only https.
    explicit TLSFront(int backendPort, std::vector<std::string> names = {"127.0.0.1", "localhost"},
                      bool withSystemBundle = false, bool plainToo = true);
    ~TLSFront();
    TLSFront(const TLSFront&) = delete;
    TLSFront& operator=(const TLSFront&) = delete;

    int port() const { return port_; }
    std::string url(std::string_view path, std::string_view scheme = "https",
                    std::string_view host = "127.0.0.1") const;
    const std::string& trustFile() const { return trustFile_; }
    // Connections taken so far.
    int connections() const { return connections_; }

private:
    void acceptLoop();
    void pass(int client);

    TempDir folder_;
    std::string trustFile_;
    void* context_ = nullptr; // SSL_CTX
    int backendPort_ = 0;
    bool plainToo_ = true;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<int> connections_ = 0;
    std::atomic<bool> stopping_ = false;
    std::mutex mutex_;
    std::vector<int> open_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

} // namespace vesk::test
