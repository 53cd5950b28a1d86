#pragma once

// The kit's only door to the service: JSON over HTTP with the session token as bearer.
//
// Every operation is a blocking call that may run on any thread; a stop request aborts the transfer and
// the call throws `Cancelled`. Failures: `APIError` for a reply with status 400 or more, `HttpError` for a
// failed transfer, `DecodingError` for a successful reply that is not the expected record. Nothing is
// retried. The object has no mutable state, so one instance is shared by everyone.

#include "platform/Http.h"
#include "service/Account.h"
#include "service/Card.h"
#include "service/Coding.h"
#include "service/Image.h"
#include "service/Material.h"
#include "service/Message.h"
#include "service/Place.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk {

// Returns the current session token, or nothing while signed out. Called for every request, from any
// thread.
using TokenFunction = std::function<std::optional<std::string>()>;
// Told after each exchange in which the service itself answered, whatever the status: the service was
// reached. Called on the thread that made the call, before the call returns or throws.
using AnsweredFunction = std::function<void()>;

class APIError : public std::exception {
public:
    APIError(int status, std::string error, std::optional<std::string> detail = std::nullopt);

    int status; // 0 when the call failed before anything was sent
    std::string error;
    std::optional<std::string> detail;

    // `error`, or `error` + ": " + `detail`.
    const std::string& message() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// The sign-in proof pair (RFC 7636, S256).
struct PKCE {
    std::string verifier;
    std::string challenge;
    bool operator==(const PKCE&) const = default;
};

PKCE makePKCE();
// The pair for these 32 random bytes; makePKCE draws them from the secure source.
PKCE makePKCE(std::string_view randomBytes);

// "i_" and 26 ASCII digits or capital letters.
bool isImageID(std::string_view text);

// The standard short description of an HTTP status ("not found"), used when a failing reply has no
// error body.
std::string statusDescription(int status);

// The longest reply body taken for each kind of reply, by what it can legitimately hold: a text of 200,000
// characters with its passages and progress, a library or bag of many thousand rows, a chat's history, a
// picture, the audio of a long passage. A longer reply fails with `HttpError` of kind `tooLarge`.
inline constexpr std::size_t mebibyte = std::size_t(1) << 20;
template <class Reply> inline constexpr std::size_t replyLimit = 1 * mebibyte;
template <> inline constexpr std::size_t replyLimit<Message> = 4 * mebibyte;
template <> inline constexpr std::size_t replyLimit<Material> = 8 * mebibyte;
template <> inline constexpr std::size_t replyLimit<SentencesRead> = 8 * mebibyte;
template <> inline constexpr std::size_t replyLimit<Library> = 16 * mebibyte;
template <> inline constexpr std::size_t replyLimit<Bag> = 32 * mebibyte;
template <> inline constexpr std::size_t replyLimit<History> = 32 * mebibyte;
template <> inline constexpr std::size_t replyLimit<TurnStarted> = 32 * mebibyte;
inline constexpr std::size_t imageFileLimit = 16 * mebibyte;
inline constexpr std::size_t audioFileLimit = 64 * mebibyte;

// The learner's line for a reply over its limit.
inline constexpr std::string_view replyTooLargeText = "The service sent a reply too large to read.";

// Name and value pairs, sent in this order.
using QueryItems = std::vector<std::pair<std::string, std::string>>;

class VeskAPI {
public:
    // The cache folders are $XDG_CACHE_HOME/vesk/audio and .../images. Throws std::invalid_argument
    // when `base` is not an absolute http or https address.
    VeskAPI(std::string base, TokenFunction token, AnsweredFunction answered = {});
    VeskAPI(std::string base, TokenFunction token, std::filesystem::path audioDirectory,
            std::filesystem::path imageDirectory, AnsweredFunction answered = {});

    const std::string& base() const { return base_; }
    const std::filesystem::path& audioDirectory() const { return audioDirectory_; }
    const std::filesystem::path& imageDirectory() const { return imageDirectory_; }

    // The hosted model gateway: `base` + "model".
    std::string modelURL() const;
    std::optional<std::string> currentToken() const;

    // The address of `path` below `base`: one slash between them, the slashes of `path` separate
    // segments, and characters a path does not allow are percent-encoded.
    std::string address(std::string_view path) const;

    // --- request routines ------------------------------------------------------------------------------

    // Sends a built request; returns the body of a reply with status below 400. A body over the request's
    // `maxBodyBytes` throws HttpError (tooLarge) with `replyTooLargeText`.
    std::string perform(const HttpRequest& request, std::stop_token stop = {}) const;

    // `limit`: the reply's longest body; give the record's own when reading it as a JSONValue.
    template <class Reply>
    Reply get(std::string_view method, std::string_view path, const QueryItems& query,
              std::stop_token stop = {}, std::size_t limit = replyLimit<Reply>) const {
        return decodeJSON<Reply>(perform(build(method, path, query, std::nullopt, limit), stop));
    }

    template <class Reply, class Body>
    Reply request(std::string_view method, std::string_view path, const Body& body,
                  std::stop_token stop = {}) const {
        // The body is written before anything else happens, so an unwritable record sends nothing.
        std::string bytes = encodeJSON(body);
        return decodeJSON<Reply>(perform(build(method, path, {}, std::move(bytes), replyLimit<Reply>), stop));
    }

    // A request without a body whose reply body is not read.
    void send(std::string_view method, std::string_view path, std::stop_token stop = {}) const;

    // --- endpoints -------------------------------------------------------------------------------------

    TokenResponse exchangeCode(const std::string& code, const std::string& verifier,
                               std::stop_token stop = {}) const;
    void endSession(std::stop_token stop = {}) const;
    AccountUsage fetchAccount(std::stop_token stop = {}) const;
    Profile fetchProfile(std::stop_token stop = {}) const;
    Profile saveProfile(const Profile& profile, std::stop_token stop = {}) const;
    Library fetchLibrary(std::stop_token stop = {}) const;
    Material fetchMaterial(std::string_view id, std::stop_token stop = {}) const;
    Material createMaterial(const MaterialNew& material, std::stop_token stop = {}) const;
    void deleteMaterial(std::string_view id, std::stop_token stop = {}) const;
    Material updateMaterial(std::string_view id, const MaterialPatch& patch, std::stop_token stop = {}) const;
    SentencesRead readSentences(std::string_view id, std::int64_t from, std::int64_t to, bool untouched,
                                std::stop_token stop = {}) const;
    TurnStarted startTurn(std::string_view chat, const TurnStart& start, std::stop_token stop = {}) const;
    Message finishTurn(std::string_view messageID, const TurnFinish& finish, std::stop_token stop = {}) const;
    CardsApplied applyCards(std::string_view messageID, const SuggestCards& cards,
                            std::stop_token stop = {}) const;
    History fetchHistory(std::string_view chat, std::stop_token stop = {}) const;
    Bag fetchCards(bool due, bool hard, const std::optional<std::string>& search = std::nullopt,
                   const std::optional<std::string>& material = std::nullopt,
                   const std::optional<std::string>& lang = std::nullopt, std::stop_token stop = {}) const;
    CardDetail fetchCard(std::string_view id, std::stop_token stop = {}) const;
    ReviewResponse reviewCard(std::string_view id, const ReviewRequest& review,
                              std::stop_token stop = {}) const;
    void deleteCard(std::string_view id, std::stop_token stop = {}) const;
    SpeechResponse requestSpeech(const SpeechRequest& speech, std::stop_token stop = {}) const;
    ImageMatches findImages(const std::string& search, const std::string& lang,
                            std::stop_token stop = {}) const;
    NominationResult nominateImage(const ImageNomination& nomination, std::stop_token stop = {}) const;
    Image fetchImage(std::string_view id, std::stop_token stop = {}) const;
    ResolveResponse resolvePlace(const PlaceFacts& facts, std::stop_token stop = {}) const;
    CaptureResponse captureText(const CaptureRequest& capture, std::stop_token stop = {}) const;
    Settings fetchSettings(std::stop_token stop = {}) const;
    Settings saveSettings(const Settings& settings, std::stop_token stop = {}) const;

    // --- file caches -----------------------------------------------------------------------------------

    // The local copy of the file at `path` (absolute, or relative to `base`), downloaded into `folder`
    // on first use and served from disk ever after. The file is named by the SHA-256 of its address
    // without query, plus the address's extension. The bearer token goes only to `base`'s own origin. A file
    // longer than `limit` bytes is refused and nothing is kept.
    std::filesystem::path cachedFile(std::string_view path, const std::filesystem::path& folder,
                                     std::stop_token stop = {}, std::size_t limit = imageFileLimit) const;
    std::filesystem::path audioFile(std::string_view path, std::stop_token stop = {}) const;
    std::string audioData(std::string_view path, std::stop_token stop = {}) const;
    std::string imageFile(std::string_view path, std::stop_token stop = {}) const;

private:
    HttpRequest build(std::string_view method, std::string_view path, const QueryItems& query,
                      std::optional<std::string> body, std::size_t limit = replyLimit<void>) const;
    void authorize(HttpRequest& request) const;

    std::string base_;
    TokenFunction token_;
    AnsweredFunction answered_;
    std::filesystem::path audioDirectory_;
    std::filesystem::path imageDirectory_;
};

} // namespace vesk
