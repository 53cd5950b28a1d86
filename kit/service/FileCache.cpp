#include "service/FileCache.h"

#include "platform/ASCII.h"
#include "platform/Crypto.h"
#include "platform/CurlURL.h"
#include "platform/Files.h"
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
    CurlURL u = parseURL(base);
    if (!u)
        return std::nullopt;
    // Setting a relative reference on a parsed address resolves it against that address.
    if (curl_url_set(u.get(), CURLUPART_URL, std::string(path).c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    const auto scheme = urlPart(u.get(), CURLUPART_SCHEME);
    if (!scheme || (*scheme != "http" && *scheme != "https"))
        return std::nullopt;
    curl_url_set(u.get(), CURLUPART_FRAGMENT, nullptr, 0);
    FileAddress address;
    auto url = urlPart(u.get(), CURLUPART_URL);
    if (!url)
        return std::nullopt;
    address.url = std::move(*url);
    curl_url_set(u.get(), CURLUPART_QUERY, nullptr, 0);
    const auto bare = urlPart(u.get(), CURLUPART_URL);
    const auto pathPart = urlPart(u.get(), CURLUPART_PATH);
    if (!bare)
        return std::nullopt;
    address.cacheName = sha256Hex(*bare) + extensionOf(pathPart.value_or(""));
    return address;
}

bool sameOrigin(const std::string& a, const std::string& b) {
    CurlURL ua = parseURL(a);
    CurlURL ub = parseURL(b);
    if (!ua || !ub)
        return false;
    for (CURLUPart which : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
        const unsigned flags = which == CURLUPART_PORT ? CURLU_DEFAULT_PORT : 0;
        const auto pa = urlPart(ua.get(), which, flags);
        const auto pb = urlPart(ub.get(), which, flags);
        if (!pa || !pb || !equalsIgnoringASCIICase(*pa, *pb))
            return false;
    }
    return true;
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
