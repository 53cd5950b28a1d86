#pragma once

// How the tutor model is reached: the learner's connection mode and the few settings it needs, stored as
// JSON in the user default "modelConnection", and the provider made from it for each turn and preview.

#include "models/ModelProvider.h"
#include "service/JSONValue.h"

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace vesk {

class Defaults;
class VeskAPI;

enum class ModelMode { vesk, claudePlan, claudeAPI, claudeGateway, openAI };

constexpr auto enumCases(ModelMode) {
    using enum ModelMode;
    return std::array<std::pair<ModelMode, std::string_view>, 5>{{{vesk, "vesk"},
                                                                  {claudePlan, "claudePlan"},
                                                                  {claudeAPI, "claudeAPI"},
                                                                  {claudeGateway, "claudeGateway"},
                                                                  {openAI, "openAI"}}};
}

struct ModelConnection {
    ModelMode mode = ModelMode::vesk;
    std::optional<std::string> baseURL; // for claudeGateway and openAI; ignored by the other modes
    std::string model;
    std::string fastModel; // forced calls (the gloss preview)
    std::string effort;
    std::optional<std::string> claudePath; // claudePlan only; absent: look the tool up

    // `fastModel` absent takes the mode's default.
    static ModelConnection make(ModelMode mode, std::optional<std::string> baseURL, std::string model,
                                std::optional<std::string> fastModel, std::string effort,
                                std::optional<std::string> claudePath);
    // "haiku" for claudePlan, the model itself for openAI, else "claude-haiku-5-5".
    static std::string defaultFastModel(ModelMode mode, const std::string& model);

    // The presets of the settings window; hosted() is the application's default.
    static const ModelConnection& hosted();
    static const ModelConnection& claudePlan();
    static const ModelConnection& claudeGateway();

    // Throws DecodingError for a missing required key, a wrong type, an unknown mode or a base address
    // that is no URL; "fastModel" missing takes the mode's default.
    static ModelConnection fromJSON(const JSONValue& json);
    // "fastModel" always written; absent base address and claude path left out.
    JSONValue toJSON() const;

    bool operator==(const ModelConnection&) const = default;
};

// The public addresses that makeProvider falls back on; tests point them at local servers.
struct ModelEndpoints {
    std::string anthropicAPI = "https://api.anthropic.com/v1";
    std::string openAIAPI = "https://api.openai.com/v1";
    std::string claudeGateway =
        "https://gateway.vesk.app/v1"; // the maker's gateway, also the preset's address
};

// The provider of the connection, made fresh (the session token of the hosted mode is read now). A
// missing key or token gives empty credentials; the back end reports the refusal. Never fails.
std::unique_ptr<ModelProvider> makeProvider(const ModelConnection& connection,
                                            const std::optional<std::string>& modelKey, const VeskAPI& api,
                                            const ModelEndpoints& endpoints = {});

// The user default "modelConnection", or the hosted preset when nothing readable is stored.
ModelConnection storedConnection(Defaults& defaults);
// Throws DefaultsError when the settings cannot be written.
void storeConnection(Defaults& defaults, const ModelConnection& connection);

} // namespace vesk
