#pragma once

// The application's one shared state: the service client, the harness, the session, the profile, the
// model connection, the bag lookup and due count, the tabs, the notice, the player and the previews. It
// makes no window and no listener: the composition root (shell/AppRoot) does, and hands them to the views.
// Lives on the GUI thread; its fields notify only when a value changes.

#include "Async.h"
#include "Clock.h"
#include "UserDefaults.h"
#include "state/AppError.h"
#include "state/ChatEntry.h"
#include "state/ChatPresenter.h"
#include "state/Tabs.h"
#include "text/SelectionPresenter.h"

#include "harness/ChatSubject.h"
#include "harness/Harness.h"
#include "models/ModelConnection.h"
#include "platform/Channel.h"
#include "service/Message.h"
#include "service/VeskAPI.h"

#include <QObject>
#include <QUrl>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <variant>

namespace vesk {

class ChatModel;
class Engine;
class Player;
struct TurnUpdate;

// One tutor turn's stream for a subject and a start: the chat's seam to the engine.
using TurnEngine = std::function<Receiver<TurnUpdate>(ChatSubject, TurnStart)>;
// Plays a text on a playback slot; throws what the learner should read.
using Speech = std::function<void(const QString& text, const QString& slot)>;
class Previews;

// The two addresses the installation is built with (the site and the API base), from the environment
// (VESK_SITE, VESK_API_BASE) or the compile-time defaults.
struct AppConfig {
    QUrl site;
    QUrl apiBase;
    std::filesystem::path defaultsFile;
    // The model endpoints the key-based modes fall back on (tests point them at local servers).
    ModelEndpoints endpoints;

    // Throws AppError with one line when an address is missing or unusable.
    static AppConfig fromEnvironment();
};

struct BagKey {
    std::string lang;
    std::string key;
    auto operator<=>(const BagKey&) const = default;
};

class AppModel final : public QObject {
    Q_OBJECT
public:
    AppModel(AppConfig config, Clock& clock, QObject* parent = nullptr);
    ~AppModel() override;

    const QUrl& site() const { return config_.site; }
    const std::string& apiBase() const { return api_->base(); }
    const std::shared_ptr<const VeskAPI>& api() const { return api_; }
    const std::shared_ptr<const Harness>& harness() const { return harness_; }
    UserDefaults& defaults() { return defaults_; }
    Clock& clock() { return clock_; }
    Tabs& tabs() { return tabs_; }
    // Where a selection action brings its chat forward (the chat window, handed in by the composition
    // root); nothing is shown until one is set.
    ChatPresenter& chatPresenter() { return chatPresenter_ ? *chatPresenter_ : silentChats_; }
    void setChatPresenter(ChatPresenter* presenter) { chatPresenter_ = presenter; }
    // Where every selection inside the application goes (the selection widget once it exists).
    SelectionPresenter& selection() { return *selection_; }
    void setSelectionPresenter(std::unique_ptr<SelectionPresenter> presenter) {
        selection_ = std::move(presenter);
    }
    // The one speech player, for the application's life.
    Player& player() { return *player_; }
    // Replaces the player before any view uses it (tests play through scripted speech and audio).
    void setPlayer(std::unique_ptr<Player> player);
    // The gloss previews of the run, made on first use; emptied at sign-out.
    Previews& previews();

    bool signedIn() const { return signedIn_; }
    const std::optional<Account>& account() const { return account_; }
    const std::optional<Profile>& profile() const { return profile_; }
    // True once the service has said whether the learner has a profile (the profile, or a 404). A load that
    // fails otherwise leaves it as it was, and the load is tried again when the service next answers.
    bool profileLoaded() const { return profileLoaded_; }
    const ModelConnection& connection() const { return connection_; }
    int dueCount() const { return dueCount_; }
    const std::map<BagKey, CardSummary>& bag() const { return bag_; }
    const std::optional<QString>& cardToOpen() const { return cardToOpen_; }
    const std::optional<QString>& notice() const { return notice_; }
    // The token handed to the service client; read by worker threads.
    std::optional<std::string> sessionToken() const;

    // Loads the profile, then the bag, then the library; runs once per signed-in session.
    void start();
    // Exchanges the code, stores the account and then the token, signs in and starts. `done` gets the
    // failure, or nothing on success.
    void finishSignIn(const std::string& code, const std::string& verifier,
                      std::function<void(std::exception_ptr)> done);
    // Ends the session at the service (a failure there becomes a notice) and clears the local session.
    void signOut(std::function<void()> done = {});

    void loadProfile(std::function<void()> then = {});
    void refreshBag(std::function<void()> then = {});
    void loadMaterials(std::function<void()> then = {});
    void saveProfile(Profile profile, std::function<void()> then = {});
    void saveLanguage(LanguageGoal goal, std::function<void()> then = {});
    std::optional<LanguageGoal> languageGoal(const std::string& lang) const;

    // Shows the notice toast until 4 s after the last notice.
    void showNotice(const QString& text);
    // Clears the notice when it still shows `text`.
    void withdrawNotice(const QString& text);
    // A failure to reach the service (no connection, a timeout, a broken exchange) is remembered as a
    // connection notice, which the next answer of the service clears.
    void showFailure(const std::exception_ptr& error);
    // The service answered: the service client tells of every call it makes, whoever makes it.
    void exchangeSucceeded();

    void saveConnection(const ModelConnection& connection, const std::optional<std::string>& key);
    // A new engine for one turn or preview; throws AppError without a profile or without a needed key.
    std::unique_ptr<Engine> makeEngine() const;
    // The keyring item of a connection's model key: "model-key/<mode>/<host>"; nothing for the hosted mode
    // and the plan, which use none.
    std::optional<std::string> modelKeyItem(const ModelConnection& connection) const;

    // makeEngine() as the chat runs turns with it; throws as makeEngine does. Tests give their own maker.
    TurnEngine makeTurnEngine() const;
    void setTurnEngineMaker(std::function<TurnEngine()> maker);

    // Context bubbles by chat id; setBubbles drops the key of an empty list and always notifies.
    const std::map<QString, std::vector<ContextBubble>>& bubbles() const { return bubbles_; }
    void setBubbles(std::vector<ContextBubble> list, const QString& chat);
    // The chats whose opening turn was started in this run of the application.
    const std::set<std::string>& firstTurns() const { return firstTurns_; }
    // Starts the opening turn of a new chat once per run (the turn is not awaited).
    void startFirstTurnIfNeeded(ChatModel& chat);
    // Where the speech actions of Next items are played: the player, at normal speed; a failure is a notice.
    const Speech& speech() const { return speech_; }
    void setSpeech(Speech speech) { speech_ = std::move(speech); }

    std::optional<CardSummary> cardForKey(const std::string& key,
                                          const std::vector<std::string>& languages) const;
    std::optional<CardSummary> cardForId(const std::string& id) const;
    void setCardToOpen(std::optional<QString> card);
    void clearCardToOpen() { setCardToOpen(std::nullopt); }

Q_SIGNALS:
    void signedInChanged();
    void accountChanged();
    void profileChanged();
    void profileLoadedChanged();
    void connectionChanged();
    void dueCountChanged();
    void bagChanged();
    void cardToOpenChanged();
    void noticeChanged();
    void bubblesChanged(const QString& chat);
    // Emitted when a signed-in session's start runs, before the profile loads (tests count it).
    void started();
    // Emitted as a sign-out clears the local session, before the tabs are emptied.
    void signedOut();

private:
    struct TokenStore {
        mutable std::mutex mutex;
        std::optional<std::string> token;
    };

    void setSignedIn(bool value);
    void setAccount(std::optional<Account> value);
    void setProfile(std::optional<Profile> value);
    void setProfileLoaded(bool value);
    void setDueCount(int value);
    void setBag(std::map<BagKey, CardSummary> value);
    void setNotice(std::optional<QString> value);
    void storeSession(const TokenResponse& reply);
    // Profile saves are numbered; the newest one that has not failed decides the profile shown.
    unsigned beginProfileSave(std::optional<Profile> shown);
    void settleProfileSave(unsigned save, std::variant<Profile, std::exception_ptr> outcome);
    void signOutLocally();
    template <class Work, class Done>
    void call(Work work, Done done, std::function<void()> then,
              std::function<void(std::exception_ptr)> failed = {});

    AppConfig config_;
    Clock& clock_;
    UserDefaults defaults_;
    std::shared_ptr<TokenStore> token_ = std::make_shared<TokenStore>();
    std::shared_ptr<const Harness> harness_;
    std::shared_ptr<const VeskAPI> api_;
    Tabs tabs_;
    struct SilentChats final : ChatPresenter {
        void showChat(ChatModel&) override {}
    } silentChats_;
    ChatPresenter* chatPresenter_ = nullptr;
    std::unique_ptr<Player> player_;
    std::unique_ptr<Previews> previews_;
    // After the player and the previews, so that it goes first: an open widget's panel refers to them.
    std::unique_ptr<SelectionPresenter> selection_ = std::make_unique<SilentSelectionPresenter>();

    bool signedIn_ = false;
    bool startedThisSession_ = false;
    std::optional<Account> account_;
    std::optional<Profile> profile_;
    bool profileLoaded_ = false;
    bool profileRetry_ = false; // a failed load waits for the service's next answer
    struct ProfileSave {
        std::optional<Profile> profile; // optimistic until settled, then the service's answer
        bool settled = false;
    };
    std::map<unsigned, ProfileSave> profileSaves_;
    unsigned lastProfileSave_ = 0;
    std::optional<Profile> beforeSaves_;
    ModelConnection connection_;
    int dueCount_ = 0;
    std::map<BagKey, CardSummary> bag_;
    std::optional<QString> cardToOpen_;
    std::optional<QString> notice_;
    std::optional<QString> connectionNotice_;
    std::unique_ptr<ClockTimer> noticeTimer_;
    std::function<TurnEngine()> turnEngineMaker_;
    std::map<QString, std::vector<ContextBubble>> bubbles_;
    std::set<std::string> firstTurns_;
    Speech speech_;
};

} // namespace vesk
