#pragma once

// The HTTP side of vesk-server: host check, routing, body limits, one transaction per request, errors as
// ApiError bodies. Connections, limits on heads and the worker pool are HttpFront's.

#include "http/HttpFront.h"
#include "http/Router.h"

#include <functional>
#include <memory>
#include <string>

namespace vesk::server {

class ApiError;

class HttpServer {
public:
    // What the server needs of the sign-in feature, which is built on top of it.
    struct SignIn {
        // The account of the request's bearer token; throws ApiError unauthorized otherwise.
        std::function<std::string(const Call&)> authenticate;
        // A page of the sign-in site for a refused request.
        std::function<Reply(int status, const std::string& detail)> errorPage;
    };

    HttpServer(ServiceContext& context, Router router, SignIn signIn);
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
    // An error reply: an ApiError body for the API, a small page for the sign-in site.
    Reply errorReply(const ApiError& error, bool html) const;

    ServiceContext& context_;
    Router router_;
    SignIn signIn_;
    std::unique_ptr<HttpFront> front_;
};

} // namespace vesk::server
