#include "service/VeskAPI.h"

#include "platform/Crypto.h"
#include "platform/Files.h"
#include "platform/URL.h"
#include "service/FileCache.h"

#include <fmt/format.h>

#include <memory>
#include <stdexcept>

namespace vesk {

namespace {

constexpr auto serviceIdleTimeout = std::chrono::seconds(60);

// Characters a path segment may hold unencoded (RFC 3986 pchar).
bool isPathCharacter(unsigned char c) {
    static constexpr std::string_view others = "!$&'()*+,;=:@";
    return isUnreservedURLCharacter(c) || others.find(static_cast<char>(c)) != std::string_view::npos;
}

bool isHttpAddress(const std::string& url) {
    const auto parsed = URL::parse(url);
    return parsed && (parsed->scheme() == "http" || parsed->scheme() == "https");
}

} // namespace

APIError::APIError(int status, std::string error, std::optional<std::string> detail)
    : status(status), error(std::move(error)), detail(std::move(detail)) {
    message_ = this->detail ? this->error + ": " + *this->detail : this->error;
}

PKCE makePKCE(std::string_view randomBytes) {
    PKCE pair;
    pair.verifier = base64URL(randomBytes);
    const auto digest = sha256(pair.verifier);
    pair.challenge = base64URL(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
    return pair;
}

PKCE makePKCE() {
    return makePKCE(secureRandomBytes(32));
}

bool isImageID(std::string_view text) {
    if (text.size() != 28 || !text.starts_with("i_"))
        return false;
    for (char c : text.substr(2)) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')))
            return false;
    }
    return true;
}

std::string statusDescription(int status) {
    switch (status) {
    case 400:
        return "bad request";
    case 401:
        return "unauthorized";
    case 402:
        return "payment required";
    case 403:
        return "forbidden";
    case 404:
        return "not found";
    case 405:
        return "method not allowed";
    case 406:
        return "unacceptable";
    case 407:
        return "proxy authentication required";
    case 408:
        return "request timed out";
    case 409:
        return "conflict";
    case 410:
        return "no longer exists";
    case 411:
        return "length required";
    case 412:
        return "precondition failed";
    case 413:
        return "request too large";
    case 414:
        return "requested URL too long";
    case 415:
        return "unsupported media type";
    case 416:
        return "requested range not satisfiable";
    case 417:
        return "expectation failed";
    case 422:
        return "unprocessable entity";
    case 429:
        return "too many requests";
    case 500:
        return "internal server error";
    case 501:
        return "unimplemented";
    case 502:
        return "bad gateway";
    case 503:
        return "service unavailable";
    case 504:
        return "gateway timed out";
    case 505:
        return "HTTP version not supported";
    default:
        break;
    }
    if (status >= 400 && status < 500)
        return "client error";
    if (status >= 500 && status < 600)
        return "server error";
    return "unknown status";
}

VeskAPI::VeskAPI(std::string base, TokenFunction token, AnsweredFunction answered)
    : VeskAPI(std::move(base), std::move(token), xdgCacheHome() / "vesk" / "audio",
              xdgCacheHome() / "vesk" / "images", std::move(answered)) {}

VeskAPI::VeskAPI(std::string base, TokenFunction token, std::filesystem::path audioDirectory,
                 std::filesystem::path imageDirectory, AnsweredFunction answered)
    : base_(std::move(base)), token_(std::move(token)), answered_(std::move(answered)),
      audioDirectory_(std::move(audioDirectory)), imageDirectory_(std::move(imageDirectory)) {
    if (!isHttpAddress(base_) || base_.find_first_of("?#") != std::string::npos)
        throw std::invalid_argument(
            fmt::format("the service address {} is not an http or https address", base_));
}

std::string VeskAPI::modelURL() const {
    return address("model");
}

std::optional<std::string> VeskAPI::currentToken() const {
    return token_ ? token_() : std::nullopt;
}

std::string VeskAPI::address(std::string_view path) const {
    std::string url = base_;
    if (!url.ends_with('/'))
        url += '/';
    // Each segment is encoded on its own, so a slash in `path` separates segments.
    for (size_t start = 0;;) {
        const size_t slash = path.find('/', start);
        url += percentEncode(path.substr(start, slash - start), isPathCharacter);
        if (slash == std::string_view::npos)
            break;
        url += '/';
        start = slash + 1;
    }
    return url;
}

void VeskAPI::authorize(HttpRequest& request) const {
    if (auto token = currentToken())
        request.headers.emplace_back("Authorization", "Bearer " + *token);
}

HttpRequest VeskAPI::build(std::string_view method, std::string_view path, const QueryItems& query,
                           std::optional<std::string> body, std::size_t limit) const {
    HttpRequest request;
    request.url = address(path);
    for (size_t i = 0; i < query.size(); ++i) {
        request.url += i == 0 ? '?' : '&';
        request.url += percentEncode(query[i].first);
        request.url += '=';
        request.url += percentEncode(query[i].second);
    }
    request.method = std::string(method);
    request.idleTimeout = serviceIdleTimeout;
    request.maxBodyBytes = limit;
    authorize(request);
    if (body) {
        request.body = std::move(body);
        request.headers.emplace_back("Content-Type", "application/json");
    }
    return request;
}

std::string VeskAPI::perform(const HttpRequest& request, std::stop_token stop) const {
    HttpResponse response;
    try {
        response = httpFetch(request, stop);
    } catch (const HttpError& error) {
        if (error.kind() == HttpError::Kind::tooLarge)
            throw HttpError(HttpError::Kind::tooLarge, std::string(replyTooLargeText));
        throw;
    }
    // A file from another host tells nothing of the service.
    if (answered_ && sameOrigin(request.url, base_))
        answered_();
    if (response.status >= 400) {
        ApiError body;
        try {
            body = decodeJSON<ApiError>(response.body);
        } catch (const DecodingError&) {
            throw APIError(response.status, statusDescription(response.status));
        }
        throw APIError(response.status, std::move(body.error), std::move(body.detail));
    }
    return std::move(response.body);
}

void VeskAPI::send(std::string_view method, std::string_view path, std::stop_token stop) const {
    perform(build(method, path, {}, std::nullopt), stop);
}

TokenResponse VeskAPI::exchangeCode(const std::string& code, const std::string& verifier,
                                    std::stop_token stop) const {
    return request<TokenResponse>("POST", "auth/token", TokenRequest{code, verifier}, stop);
}

void VeskAPI::endSession(std::stop_token stop) const {
    send("DELETE", "auth/session", stop);
}

AccountUsage VeskAPI::fetchAccount(std::stop_token stop) const {
    return get<AccountUsage>("GET", "account", {}, stop);
}

Profile VeskAPI::fetchProfile(std::stop_token stop) const {
    return get<Profile>("GET", "profile", {}, stop);
}

Profile VeskAPI::saveProfile(const Profile& profile, std::stop_token stop) const {
    return request<Profile>("PUT", "profile", profile, stop);
}

Library VeskAPI::fetchLibrary(std::stop_token stop) const {
    return get<Library>("GET", "materials", {}, stop);
}

Material VeskAPI::fetchMaterial(std::string_view id, std::stop_token stop) const {
    return get<Material>("GET", fmt::format("materials/{}", id), {}, stop);
}

Material VeskAPI::createMaterial(const MaterialNew& material, std::stop_token stop) const {
    return request<Material>("POST", "materials", material, stop);
}

void VeskAPI::deleteMaterial(std::string_view id, std::stop_token stop) const {
    send("DELETE", fmt::format("materials/{}", id), stop);
}

Material VeskAPI::updateMaterial(std::string_view id, const MaterialPatch& patch,
                                 std::stop_token stop) const {
    return request<Material>("PATCH", fmt::format("materials/{}", id), patch, stop);
}

SentencesRead VeskAPI::readSentences(std::string_view id, std::int64_t from, std::int64_t to, bool untouched,
                                     std::stop_token stop) const {
    const QueryItems query = {{"from", std::to_string(from)},
                              {"to", std::to_string(to)},
                              {"only", untouched ? "untouched" : "all"}};
    return get<SentencesRead>("GET", fmt::format("materials/{}/sentences", id), query, stop);
}

TurnStarted VeskAPI::startTurn(std::string_view chat, const TurnStart& start, std::stop_token stop) const {
    return request<TurnStarted>("POST", fmt::format("chats/{}/turns", chat), start, stop);
}

Message VeskAPI::finishTurn(std::string_view messageID, const TurnFinish& finish,
                            std::stop_token stop) const {
    return request<Message>("PUT", fmt::format("messages/{}", messageID), finish, stop);
}

CardsApplied VeskAPI::applyCards(std::string_view messageID, const SuggestCards& cards,
                                 std::stop_token stop) const {
    return request<CardsApplied>("POST", fmt::format("messages/{}/cards", messageID), cards, stop);
}

History VeskAPI::fetchHistory(std::string_view chat, std::stop_token stop) const {
    return get<History>("GET", fmt::format("chats/{}/messages", chat), {}, stop);
}

Bag VeskAPI::fetchCards(bool due, bool hard, const std::optional<std::string>& search,
                        const std::optional<std::string>& material, const std::optional<std::string>& lang,
                        std::stop_token stop) const {
    QueryItems query;
    if (due)
        query.emplace_back("due", "1");
    if (hard)
        query.emplace_back("hard", "1");
    if (search)
        query.emplace_back("q", *search);
    if (material)
        query.emplace_back("material", *material);
    if (lang)
        query.emplace_back("lang", *lang);
    return get<Bag>("GET", "cards", query, stop);
}

CardDetail VeskAPI::fetchCard(std::string_view id, std::stop_token stop) const {
    return get<CardDetail>("GET", fmt::format("cards/{}", id), {}, stop);
}

ReviewResponse VeskAPI::reviewCard(std::string_view id, const ReviewRequest& review,
                                   std::stop_token stop) const {
    return request<ReviewResponse>("POST", fmt::format("cards/{}/review", id), review, stop);
}

void VeskAPI::deleteCard(std::string_view id, std::stop_token stop) const {
    send("DELETE", fmt::format("cards/{}", id), stop);
}

SpeechResponse VeskAPI::requestSpeech(const SpeechRequest& speech, std::stop_token stop) const {
    return request<SpeechResponse>("POST", "speech", speech, stop);
}

ImageMatches VeskAPI::findImages(const std::string& search, const std::string& lang,
                                 std::stop_token stop) const {
    return get<ImageMatches>("GET", "images", {{"q", search}, {"lang", lang}}, stop);
}

NominationResult VeskAPI::nominateImage(const ImageNomination& nomination, std::stop_token stop) const {
    return request<NominationResult>("POST", "images", nomination, stop);
}

Image VeskAPI::fetchImage(std::string_view id, std::stop_token stop) const {
    return get<Image>("GET", fmt::format("images/{}", id), {}, stop);
}

ResolveResponse VeskAPI::resolvePlace(const PlaceFacts& facts, std::stop_token stop) const {
    return request<ResolveResponse>("POST", "places/resolve", facts, stop);
}

CaptureResponse VeskAPI::captureText(const CaptureRequest& capture, std::stop_token stop) const {
    return request<CaptureResponse>("POST", "places/capture", capture, stop);
}

Settings VeskAPI::fetchSettings(std::stop_token stop) const {
    return get<Settings>("GET", "settings", {}, stop);
}

Settings VeskAPI::saveSettings(const Settings& settings, std::stop_token stop) const {
    return request<Settings>("PUT", "settings", settings, stop);
}

} // namespace vesk
