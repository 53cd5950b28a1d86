#pragma once

// The app against vesk-server whose gateway relays to the scripted model server: a signed-in app model
// that saves a profile with a German goal, for tests that run whole turns. The including program defines
// VESK_SERVER_PATH.

#include "AppFixture.h"

#include "support/ModelServer.h"
#include "support/TempDir.h"

#include <string>

namespace vesk::test {

struct ServiceRoad {
    // `script` is the model server's (ModelServer.h); the profile's save is under way once constructed.
    ServiceRoad(const std::string& script, const QTemporaryDir& folder, Clock& clock)
        : models(JSONValue::parse(script)), upstream("VESK_UPSTREAM_URL", models.baseURL()),
          upstreamKey("VESK_UPSTREAM_KEY", "upstream-key"), service(VESK_SERVER_PATH),
          app((setSession(service.mintToken("ada")), configFor(service, folder)), clock) {
        app.saveProfile(Profile{"en", "Anna", {LanguageGoal{"de", "B1", std::nullopt}}}, [] {});
    }

    // A German text pasted into the library (its language set, as the learner would through the language
    // button, so that references resolve against the German cards).
    Material paste(const std::string& title, const std::string& text) {
        MaterialNew pasted;
        pasted.title = title;
        pasted.pages = {text};
        MaterialPatch german;
        german.languages = std::vector<std::string>{"de"};
        return app.api()->updateMaterial(app.api()->createMaterial(pasted).id, german);
    }

    ModelServer models;
    ScopedEnv upstream;
    ScopedEnv upstreamKey;
    LocalService service;
    AppModel app;
};

} // namespace vesk::test
