#include "routes/Files.h"

#include "base/ApiError.h"
#include "platform/Files.h"

#include <fmt/format.h>

#include <algorithm>

namespace vesk::server {

namespace {

bool isLowerHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}
bool isIdCharacter(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
}

// ^[0-9a-f]{64}\.wav$
bool isAudioName(std::string_view name) {
    return name.size() == 68 && name.ends_with(".wav") &&
           std::all_of(name.begin(), name.begin() + 64, isLowerHex);
}

// ^i_[0-9A-Z]{26}\.png$
bool isImageName(std::string_view name) {
    return name.size() == 32 && name.starts_with("i_") && name.ends_with(".png") &&
           std::all_of(name.begin() + 2, name.begin() + 28, isIdCharacter);
}

ApiError noFile(std::string_view name) {
    return ApiError::notFound(fmt::format("No file {} for your account.", name));
}

Reply fileReply(const std::filesystem::path& path, const char* contentType, std::string_view name) {
    std::string bytes;
    try {
        bytes = readFile(path);
    } catch (const std::system_error&) {
        throw noFile(name);
    }
    Reply reply{200, contentType, std::move(bytes), {}};
    reply.headers.emplace_back("Cache-Control", "private, max-age=31536000, immutable");
    return reply;
}

Reply getAudio(Call& call) {
    const std::string& name = call.params().at(0);
    if (!isAudioName(name) ||
        !call.db.query("SELECT 1 FROM audio_owned WHERE account_id = ? AND name = ?", call.account(), name)
             .step())
        throw noFile(name);
    return fileReply(call.service.config.files / "audio" / name, "audio/wav", name);
}

Reply getImageFile(Call& call) {
    const std::string& name = call.params().at(0);
    if (!isImageName(name))
        throw noFile(name);
    std::string id = name.substr(0, 28);
    if (!call.db
             .query("SELECT 1 FROM images WHERE id = ? AND account_id = ? AND status = 'ready'", id,
                    call.account())
             .step())
        throw noFile(name);
    return fileReply(call.service.config.files / "images" / name, "image/png", name);
}

} // namespace

void addFileRoutes(Router& router) {
    router.add({"GET", "files/audio/{}", Access::bearer, Work::read, apiBodyLimit, getAudio});
    router.add({"GET", "files/images/{}", Access::bearer, Work::read, apiBodyLimit, getImageFile});
}

} // namespace vesk::server
