#include "service/FileCache.h"

#include "platform/Crypto.h"
#include "platform/Files.h"
#include "platform/URL.h"
#include "service/VeskAPI.h"

#include <algorithm>
#include <cctype>
#include <memory>

namespace vesk {

namespace {

// The extension of the address's last path segment, kept only when it is short and plain, so that it
// can never carry a path into the file name.
std::string extensionOf(const std::string& path) {
    const std::string_view segment = std::string_view(path).substr(path.rfind('/') + 1);
    const auto dot = segment.rfind('.');
    if (dot == std::string_view::npos)
        return {};
    const std::string_view extension = segment.substr(dot + 1);
    if (extension.empty() || extension.size() > 10 ||
        !std::all_of(extension.begin(), extension.end(), [](unsigned char c) { return std::isalnum(c); }))
        return {};
    return "." + std::string(extension);
}

} // namespace

std::optional<FileAddress> resolveFileAddress(const std::string& base, std::string_view path) {
    const auto parsed = URL::parse(base);
    auto u = parsed ? parsed->resolve(path) : std::nullopt;
    if (!u || (u->scheme() != "http" && u->scheme() != "https"))
        return std::nullopt;
    u->setFragment(std::nullopt);
    FileAddress address;
    address.url = u->text();
    u->setQuery(std::nullopt);
    address.cacheName = sha256Hex(u->text()) + extensionOf(u->path());
    return address;
}

bool sameOrigin(const std::string& a, const std::string& b) {
    const auto ua = URL::parse(a);
    const auto ub = URL::parse(b);
    return ua && ub && ua->sameOrigin(*ub);
}

std::filesystem::path VeskAPI::cachedFile(std::string_view path, const std::filesystem::path& folder,
                                          std::stop_token stop, std::size_t limit) const {
    const auto address = resolveFileAddress(base_, path);
    if (!address)
        throw APIError(0, "bad file url", std::string(path));
    const std::filesystem::path local = folder / address->cacheName;
    std::error_code ec;
    if (std::filesystem::symlink_status(local, ec).type() != std::filesystem::file_type::not_found && !ec)
        return local;

    HttpRequest request;
    request.url = address->url;
    request.idleTimeout = std::chrono::seconds(60);
    request.maxBodyBytes = limit;
    // The session token is for the service alone, never for a file host elsewhere.
    if (sameOrigin(address->url, base_))
        authorize(request);
    std::string bytes;
    try {
        bytes = perform(request, stop);
    } catch (const HttpError& e) {
        if (e.kind() == HttpError::Kind::badURL) // a redirect to a scheme other than http or https
            throw APIError(0, "bad file url", std::string(path));
        throw;
    }
    std::filesystem::create_directories(folder);
    writeFileAtomically(local, bytes);
    return local;
}

std::filesystem::path VeskAPI::audioFile(std::string_view path, std::stop_token stop) const {
    return cachedFile(path, audioDirectory_, stop, audioFileLimit);
}

std::string VeskAPI::audioData(std::string_view path, std::stop_token stop) const {
    return readFile(cachedFile(path, audioDirectory_, stop, audioFileLimit));
}

std::string VeskAPI::imageFile(std::string_view path, std::stop_token stop) const {
    return readFile(cachedFile(path, imageDirectory_, stop));
}

} // namespace vesk
