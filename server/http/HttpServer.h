#pragma once

// The HTTP side of vesk-server: host check, routing, body limits, one transaction per request, errors as
// ApiError bodies. Connections, limits on heads and the worker pool are HttpFront's.

#include "http/HttpFront.h"
#include "http/Router.h"

#include <memory>
#include <string>

namespace vesk::server {

class HttpServer {
public:
    HttpServer(ServiceContext& context, Router router);
    ~HttpServer();

    // Binds the listening socket and fills the context's bound address; false when it cannot.
    bool bind();
    // "http://HOST:PORT/"
    std::string url() const;
    // Serves until stop(); returns when the workers are done.
    bool serve();
    void stop();

private:
    Reply answer(const httplib::Request& req, int socket);
    Reply run(const Route& route, std::vector<std::string> params, const httplib::Request& req, int socket);
    Reply refusal(const httplib::Request& req, int status) const;
    bool hostAllowed(const httplib::Request& req) const;
    const Route* routeFor(const httplib::Request& req) const;
    bool isSite(const httplib::Request& req) const;

    ServiceContext& context_;
    Router router_;
    std::unique_ptr<HttpFront> front_;
};

// An error reply: an ApiError body for the API, a small page for the sign-in site.
class ApiError;
Reply errorReply(const ApiError& error, bool html);

} // namespace vesk::server
