#include "support/TLSFront.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace vesk::test {

namespace {

template <typename T, void (*Free)(T*)> using Owned = std::unique_ptr<T, decltype([](T* p) { Free(p); })>;

std::string pemOf(X509* certificate) {
    Owned<BIO, BIO_free_all> bio(BIO_new(BIO_s_mem()));
    PEM_write_bio_X509(bio.get(), certificate);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

bool isAddress(const std::string& name) {
    in_addr address{};
    return ::inet_pton(AF_INET, name.c_str(), &address) == 1;
}

// A self-signed certificate for `names` with its key, set on a new server context.
SSL_CTX* makeContext(const std::vector<std::string>& names, std::string& pem) {
    Owned<EVP_PKEY, EVP_PKEY_free> key(EVP_EC_gen("P-256"));
    Owned<X509, X509_free> certificate(X509_new());
    if (!key || !certificate)
        throw std::runtime_error("cannot make a test certificate");
    X509_set_version(certificate.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 3600);
    X509_set_pubkey(certificate.get(), key.get());
    X509_NAME* subject = X509_get_subject_name(certificate.get());
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(names.front().c_str()), -1, -1, 0);
    X509_set_issuer_name(certificate.get(), subject);
    std::string alternatives;
    for (const auto& name : names)
        alternatives +=
            (alternatives.empty() ? "" : ",") + std::string(isAddress(name) ? "IP:" : "DNS:") + name;
    X509V3_CTX extensions;
    X509V3_set_ctx_nodb(&extensions);
    X509V3_set_ctx(&extensions, certificate.get(), certificate.get(), nullptr, nullptr, 0);
    for (const auto& [nid, value] : std::vector<std::pair<int, std::string>>{
             {NID_subject_alt_name, alternatives}, {NID_basic_constraints, "critical,CA:TRUE"}}) {
        Owned<X509_EXTENSION, X509_EXTENSION_free> extension(
            X509V3_EXT_conf_nid(nullptr, &extensions, nid, value.c_str()));
        if (!extension)
            throw std::runtime_error("cannot make a test certificate");
        X509_add_ext(certificate.get(), extension.get(), -1);
    }
    if (!X509_sign(certificate.get(), key.get(), EVP_sha256()))
        throw std::runtime_error("cannot sign a test certificate");

    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context || SSL_CTX_use_certificate(context, certificate.get()) != 1 ||
        SSL_CTX_use_PrivateKey(context, key.get()) != 1)
        throw std::runtime_error("cannot set up a test TLS server");
    pem = pemOf(certificate.get());
    return context;
}

int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

} // namespace

TLSFront::TLSFront(int backendPort, std::vector<std::string> names, bool withSystemBundle, bool plainToo)
    : backendPort_(backendPort), plainToo_(plainToo) {
    // OpenSSL writes to its socket without MSG_NOSIGNAL: a client gone would end the test program.
    std::signal(SIGPIPE, SIG_IGN);
    std::string pem;
    context_ = makeContext(names, pem);
    trustFile_ = (folder_.path() / "trusted.pem").string();
    std::ofstream file(trustFile_, std::ios::binary);
    if (withSystemBundle) {
        std::ifstream system("/etc/ssl/certs/ca-certificates.crt", std::ios::binary);
        file << system.rdbuf();
    }
    file << pem;
    file.close();

    listenFd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 16) != 0)
        throw std::runtime_error("cannot listen for the test TLS server");
    socklen_t length = sizeof address;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

TLSFront::~TLSFront() {
    stopping_ = true;
    ::shutdown(listenFd_, SHUT_RDWR);
    acceptor_.join();
    {
        const std::lock_guard lock(mutex_);
        for (int fd : open_)
            ::shutdown(fd, SHUT_RDWR);
    }
    for (auto& worker : workers_)
        worker.join();
    ::close(listenFd_);
    SSL_CTX_free(static_cast<SSL_CTX*>(context_));
}

std::string TLSFront::url(std::string_view path, std::string_view scheme, std::string_view host) const {
    return std::string(scheme) + "://" + std::string(host) + ":" + std::to_string(port_) + std::string(path);
}

void TLSFront::acceptLoop() {
    for (int client; (client = ::accept(listenFd_, nullptr, nullptr)) >= 0;) {
        ++connections_;
        const std::lock_guard lock(mutex_);
        if (stopping_) {
            ::close(client);
            break;
        }
        open_.push_back(client);
        workers_.emplace_back([this, client] { pass(client); });
    }
}

void TLSFront::pass(int client) {
    const int backend = connectTo(backendPort_);
    {
        const std::lock_guard lock(mutex_);
        if (backend >= 0)
            open_.push_back(backend);
        if (stopping_ && backend >= 0)
            ::shutdown(backend, SHUT_RDWR);
    }
    unsigned char first = 0;
    Owned<SSL, SSL_free> tls;
    if (backend >= 0 && ::recv(client, &first, 1, MSG_PEEK) == 1 && (first == 0x16 || !plainToo_)) {
        tls.reset(SSL_new(static_cast<SSL_CTX*>(context_)));
        SSL_set_fd(tls.get(), client);
        if (SSL_accept(tls.get()) != 1)
            tls.reset();
        first = 0x16; // a handshake was made or failed
    } else if (first == 0x16) {
        first = 0;
    }
    const bool open = backend >= 0 && (first != 0x16 || tls);
    char buffer[16384];
    while (open) {
        if (!(tls && SSL_pending(tls.get()) > 0)) {
            pollfd both[2] = {{client, POLLIN, 0}, {backend, POLLIN, 0}};
            if (::poll(both, 2, -1) <= 0)
                break;
            if (both[1].revents) {
                const ssize_t got = ::recv(backend, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                if (tls ? SSL_write(tls.get(), buffer, static_cast<int>(got)) != got
                        : !sendAll(client, buffer, static_cast<std::size_t>(got)))
                    break;
                continue;
            }
            if (!both[0].revents)
                continue;
        }
        const ssize_t got =
            tls ? SSL_read(tls.get(), buffer, sizeof buffer) : ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0 || !sendAll(backend, buffer, static_cast<std::size_t>(got)))
            break;
    }
    if (tls)
        SSL_shutdown(tls.get());
    const std::lock_guard lock(mutex_);
    std::erase(open_, client);
    std::erase(open_, backend);
    ::close(client);
    if (backend >= 0)
        ::close(backend);
}

} // namespace vesk::test
