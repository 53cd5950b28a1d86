#pragma once

// The HTTP side of vesk-server on cpp-httplib: host check, routing, body limits, one transaction per
// request, errors as ApiError bodies, one log line per request.

#include "Router.h"

#include <httplib.h>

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
    bool handle(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader);
    void run(const Route& route, std::vector<std::string> params, const httplib::Request& req,
             httplib::Response& res, const std::string& body);
    bool hostAllowed(const httplib::Request& req) const;
    const Route* routeFor(const httplib::Request& req) const;

    ServiceContext& context_;
    Router router_;
    std::unique_ptr<httplib::Server> server_;
};

// Writes an error reply: an ApiError body for the API, a small page for the sign-in site.
class ApiError;
void writeError(httplib::Response& res, const ApiError& error, bool html);
void writeError(httplib::Response& res, int status, const std::string& code, const std::string& detail,
                bool html);

} // namespace vesk::server
