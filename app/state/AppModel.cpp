#include "state/AppModel.h"

#include "state/AudioModule.h"
#include "state/ChatModel.h"
#include "state/Player.h"
#include "state/Previews.h"

#include "engine/Engine.h"
#include "engine/TurnUpdate.h"
#include "harness/ChatSubject.h"
#include "models/Keychain.h"
#include "platform/Log.h"

#include <QtGlobal>

namespace vesk {

namespace {

constexpr std::string_view sessionItem = "session-token";
constexpr std::string_view accountKey = "account";
constexpr std::string_view apiBaseKey = "apiBase";
constexpr auto noticeTime = std::chrono::seconds(4);

// The bundle's addresses: compile-time defaults, overridable for tests and other installations.
constexpr const char* builtInSite = "http://127.0.0.1:8375/";
constexpr const char* builtInAPIBase = "http://127.0.0.1:8375/api/";

QUrl bundleAddress(const char* variable, const char* builtIn) {
    const QString text =
        qEnvironmentVariableIsSet(variable) ? qEnvironmentVariable(variable) : QString::fromLatin1(builtIn);
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid() || url.host().isEmpty() ||
        (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        throw AppError(std::string(variable) + " is not a usable http(s) address: \"" + text.toStdString() +
                       "\"");
    return url;
}

std::shared_ptr<const VeskAPI> makeAPI(UserDefaults& defaults, const QUrl& bundleBase, TokenFunction token,
                                       AnsweredFunction answered) {
    if (auto stored = defaults.string(apiBaseKey)) {
        try {
            return std::make_shared<const VeskAPI>(*stored, token, answered);
        } catch (const std::invalid_argument&) {
            logWarning("app", "the user default \"apiBase\" is no usable address; using the built-in one");
        }
    }
    return std::make_shared<const VeskAPI>(bundleBase.toString().toStdString(), token, answered);
}

std::optional<Account> storedAccount(UserDefaults& defaults) {
    auto value = defaults.value(accountKey);
    if (!value)
        return std::nullopt;
    try {
        return fromJSON<Account>(*value);
    } catch (const std::exception&) {
        logWarning("app", "the stored account cannot be read");
        return std::nullopt;
    }
}

} // namespace

AppConfig AppConfig::fromEnvironment() {
    return {bundleAddress("VESK_SITE", builtInSite),
            bundleAddress("VESK_API_BASE", builtInAPIBase),
            Defaults::standardFile(),
            {}};
}

AppModel::AppModel(AppConfig config, Clock& clock, QObject* parent)
    : QObject(parent), config_(std::move(config)), clock_(clock), defaults_(config_.defaultsFile),
      harness_(bundledHarness()), api_(makeAPI(
                                      defaults_, config_.apiBase,
                                      [store = token_] {
                                          std::lock_guard lock(store->mutex);
                                          return store->token;
                                      },
                                      // Every call of the service, whoever makes it, passes here.
                                      [self = QPointer<AppModel>(this)] {
                                          async::deliver(self, [self] { self->exchangeSucceeded(); });
                                      })),
      tabs_(defaults_),
      player_(std::make_unique<Player>(std::make_shared<APISpeech>(api_), moduleAudio(), clock_)) {
    token_->token = Keychain::read(sessionItem);
    signedIn_ = token_->token.has_value();
    account_ = storedAccount(defaults_);
    connection_ = storedConnection(defaults_.store());
    if (const auto aside = defaults_.store().takeSetAside())
        showNotice(QStringLiteral("The settings file could not be read and was set aside as %1.")
                       .arg(QString::fromStdString(aside->string())));
    speech_ = [this](const QString& text, const QString& slot) {
        player_->play(text, slot, 0, 1.0F, {}, [this](std::exception_ptr error) { showFailure(error); });
    };
}

AppModel::~AppModel() = default;

Previews& AppModel::previews() {
    if (!previews_)
        previews_ = std::make_unique<Previews>(*this);
    return *previews_;
}

std::optional<std::string> AppModel::sessionToken() const {
    std::lock_guard lock(token_->mutex);
    return token_->token;
}

void AppModel::start() {
    if (!signedIn_ || startedThisSession_)
        return;
    startedThisSession_ = true;
    // The composition root starts the hold key and the place tracker here.
    Q_EMIT started();
    loadProfile([this] { refreshBag([this] { loadMaterials(); }); });
}

void AppModel::finishSignIn(const std::string& code, const std::string& verifier,
                            std::function<void(std::exception_ptr)> done) {
    async::start(
        this, {}, {},
        [api = api_, code, verifier](std::stop_token stop) {
            return api->exchangeCode(code, verifier, stop);
        },
        [this, done](TokenResponse reply) {
            try {
                storeSession(reply);
            } catch (...) {
                done(std::current_exception());
                return;
            }
            setAccount(reply.account);
            setSignedIn(true);
            done(nullptr);
            start();
        },
        [done](std::exception_ptr error) { done(error); });
}

// The account first and the token last: a launch finds a token only with its account beside it.
void AppModel::storeSession(const TokenResponse& reply) {
    defaults_.set(accountKey, toJSON(reply.account));
    try {
        Keychain::write(sessionItem, reply.token);
    } catch (...) {
        defaults_.set(accountKey, std::nullopt);
        throw;
    }
    std::lock_guard lock(token_->mutex);
    token_->token = reply.token;
}

// Runs a service call off the GUI thread: `done` takes its value and a failure becomes a notice (or goes to
// `failed`); `then` runs after either.
template <class Work, class Done>
void AppModel::call(Work work, Done done, std::function<void()> then,
                    std::function<void(std::exception_ptr)> failed) {
    auto after = [then] {
        if (then)
            then();
    };
    // What comes back for a session that has ended since (a sign-out) is dropped, with what follows it.
    auto stale = [this, session = sessionToken()] { return sessionToken() != session; };
    async::start(
        this, {}, {}, std::move(work),
        [this, done = std::move(done), after, stale](auto... value) mutable {
            if (stale())
                return;
            done(std::move(value)...);
            after();
        },
        [this, failed, after, stale](std::exception_ptr error) {
            if (stale())
                return;
            if (failed)
                failed(error);
            else
                showFailure(error);
            after();
        });
}

void AppModel::signOut(std::function<void()> done) {
    // The local sign-out happens also when the service cannot be told.
    call([api = api_](std::stop_token stop) { api->endSession(stop); }, [this] { signOutLocally(); }, done,
         [this](std::exception_ptr error) {
             showFailure(error);
             signOutLocally();
         });
}

void AppModel::signOutLocally() {
    try {
        Keychain::write(sessionItem, std::nullopt);
    } catch (const std::exception& e) {
        logWarning("app", std::string("the session token could not be deleted: ") + e.what());
    }
    {
        std::lock_guard lock(token_->mutex);
        token_->token.reset();
    }
    defaults_.set(accountKey, std::nullopt);
    setAccount(std::nullopt);
    setProfile(std::nullopt);
    setProfileLoaded(false);
    profileRetry_ = false;
    setDueCount(0);
    setBag({});
    setSignedIn(false);
    startedThisSession_ = false;
    // The next learner on this desktop must not see the glosses of what this one selected.
    if (previews_)
        previews_->clear();
    // The composition root stops the listeners, hides the overlay and closes the chat window here.
    Q_EMIT signedOut();
    tabs_.setItems({});
    tabs_.clearInfo();
    tabs_.setCurrent(Pane::library);
}

void AppModel::loadProfile(std::function<void()> then) {
    call([api = api_](std::stop_token stop) { return api->fetchProfile(stop); },
         [this](Profile profile) {
             setProfile(std::move(profile));
             setProfileLoaded(true);
         },
         then,
         [this](std::exception_ptr error) {
             try {
                 std::rethrow_exception(error);
             } catch (const APIError& e) {
                 if (e.status == 404) {
                     setProfile(std::nullopt); // a new learner has no profile yet
                     setProfileLoaded(true);
                     return;
                 }
             } catch (...) {
             }
             // Not knowing the profile is not having none: a returning learner must not be taken for new.
             showFailure(error);
             if (!profileLoaded_)
                 profileRetry_ = true;
         });
}

void AppModel::refreshBag(std::function<void()> then) {
    if (!signedIn_) {
        if (then)
            then();
        return;
    }
    call([api = api_](std::stop_token stop) { return api->fetchCards(false, false, {}, {}, {}, stop); },
         [this](Bag bag) {
             setDueCount(static_cast<int>(bag.due));
             std::map<BagKey, CardSummary> lookup;
             for (auto& card : bag.cards)
                 lookup.try_emplace(BagKey{card.lang, card.key}, std::move(card)); // the first of a key stays
             setBag(std::move(lookup));
         },
         then);
}

void AppModel::loadMaterials(std::function<void()> then) {
    // A tab opened while the list is on its way (a new text's material) is not in it, and stays.
    call([api = api_](std::stop_token stop) { return api->fetchLibrary(stop); },
         [this, mark = tabs_.mark()](Library library) { tabs_.sync(library.materials, mark); }, then);
}

void AppModel::saveProfile(Profile profile, std::function<void()> then) {
    const unsigned save = beginProfileSave(profile_);
    call([api = api_, profile](std::stop_token stop) { return api->saveProfile(profile, stop); },
         [this, save](Profile stored) {
             settleProfileSave(save, std::move(stored));
             showNotice(QStringLiteral("Profile saved"));
         },
         then, [this, save](std::exception_ptr error) { settleProfileSave(save, error); });
}

void AppModel::saveLanguage(LanguageGoal goal, std::function<void()> then) {
    if (!profile_) {
        if (then)
            then();
        return;
    }
    Profile changed = *profile_;
    auto same = std::find_if(changed.languages.begin(), changed.languages.end(),
                             [&](const LanguageGoal& g) { return g.lang == goal.lang; });
    if (same != changed.languages.end())
        *same = goal;
    else
        changed.languages.push_back(goal);
    const unsigned save = beginProfileSave(changed);
    setProfile(changed); // shown before the service answers
    call([api = api_, changed](std::stop_token stop) { return api->saveProfile(changed, stop); },
         [this, save](Profile stored) { settleProfileSave(save, std::move(stored)); }, then,
         [this, save](std::exception_ptr error) { settleProfileSave(save, error); });
}

unsigned AppModel::beginProfileSave(std::optional<Profile> shown) {
    if (profileSaves_.empty())
        beforeSaves_ = profile_;
    const unsigned save = ++lastProfileSave_;
    profileSaves_[save] = {std::move(shown), false};
    return save;
}

void AppModel::settleProfileSave(unsigned save, std::variant<Profile, std::exception_ptr> outcome) {
    const auto entry = profileSaves_.find(save);
    if (entry == profileSaves_.end())
        return; // superseded by a newer stored save
    const bool newest = std::next(entry) == profileSaves_.end();
    if (auto* stored = std::get_if<Profile>(&outcome)) {
        // Older saves can no longer be the newest standing one.
        profileSaves_.erase(profileSaves_.begin(), profileSaves_.lower_bound(save));
        profileSaves_[save] = {std::move(*stored), true};
    } else {
        profileSaves_.erase(save);
        if (newest)
            showFailure(std::get<std::exception_ptr>(outcome));
    }
    // The newest save that has not failed decides what is shown; a failed older one changes nothing.
    const std::optional<Profile> shown =
        profileSaves_.empty() ? beforeSaves_ : profileSaves_.rbegin()->second.profile;
    setProfile(shown);
    if (std::all_of(profileSaves_.begin(), profileSaves_.end(),
                    [](const auto& each) { return each.second.settled; })) {
        beforeSaves_ = shown;
        profileSaves_.clear();
    }
}

std::optional<LanguageGoal> AppModel::languageGoal(const std::string& lang) const {
    if (!profile_)
        return std::nullopt;
    for (const auto& goal : profile_->languages)
        if (goal.lang == lang)
            return goal;
    return std::nullopt;
}

void AppModel::showNotice(const QString& text) {
    setNotice(text);
    noticeTimer_ = clock_.after(noticeTime, this, [this] {
        noticeTimer_.reset();
        setNotice(std::nullopt);
    });
}

void AppModel::withdrawNotice(const QString& text) {
    if (notice_ != text)
        return;
    noticeTimer_.reset();
    setNotice(std::nullopt);
}

void AppModel::showFailure(const std::exception_ptr& error) {
    const QString text = QString::fromStdString(learnerMessage(error));
    bool connection = false;
    try {
        std::rethrow_exception(error);
    } catch (const HttpError& e) {
        connection = e.kind() == HttpError::Kind::connect || e.kind() == HttpError::Kind::timedOut ||
                     e.kind() == HttpError::Kind::transfer;
    } catch (...) {
    }
    showNotice(text);
    if (connection)
        connectionNotice_ = text;
}

void AppModel::exchangeSucceeded() {
    if (const auto text = std::exchange(connectionNotice_, std::nullopt))
        withdrawNotice(*text);
    // The answer of the failed load itself came before its failure, so this is a later one.
    if (std::exchange(profileRetry_, false) && signedIn_)
        loadProfile();
}

void AppModel::saveConnection(const ModelConnection& connection, const std::optional<std::string>& key) {
    defaults_.set("modelConnection", connection.toJSON());
    if (connection_ != connection) {
        connection_ = connection;
        Q_EMIT connectionChanged();
    }
    if (key && !key->empty()) {
        if (auto item = modelKeyItem(connection)) {
            try {
                Keychain::write(*item, *key);
            } catch (...) {
                showFailure(std::current_exception());
                return;
            }
        }
    }
    showNotice(QStringLiteral("Model saved"));
}

std::optional<std::string> AppModel::modelKeyItem(const ModelConnection& connection) const {
    std::string address;
    switch (connection.mode) {
    case ModelMode::vesk:
    case ModelMode::claudePlan:
        return std::nullopt;
    case ModelMode::claudeAPI:
        address = config_.endpoints.anthropicAPI;
        break;
    case ModelMode::claudeGateway:
        address = connection.baseURL.value_or(config_.endpoints.claudeGateway);
        break;
    case ModelMode::openAI:
        address = connection.baseURL.value_or(config_.endpoints.openAIAPI);
        break;
    }
    const QUrl url(QString::fromStdString(address));
    QString host = url.host();
    if (url.port() != -1)
        host += QLatin1Char(':') + QString::number(url.port());
    std::string mode;
    for (const auto& [value, name] : enumCases(ModelMode{}))
        if (value == connection.mode)
            mode = name;
    return "model-key/" + mode + "/" + host.toStdString();
}

std::unique_ptr<Engine> AppModel::makeEngine() const {
    if (!profile_)
        throw AppError("Set your languages in Settings first.");
    std::optional<std::string> key;
    if (auto item = modelKeyItem(connection_)) {
        key = Keychain::read(*item);
        if (!key || key->empty())
            throw AppError("Add your model key in Settings.");
    }
    std::shared_ptr<const ModelProvider> provider = makeProvider(connection_, key, *api_, config_.endpoints);
    return std::make_unique<Engine>(api_, harness_, std::move(provider), *profile_);
}

TurnEngine AppModel::makeTurnEngine() const {
    if (turnEngineMaker_)
        return turnEngineMaker_();
    return [engine = std::shared_ptr<const Engine>(makeEngine())](ChatSubject subject, TurnStart start) {
        return engine->turn(std::move(subject), std::move(start));
    };
}

void AppModel::setTurnEngineMaker(std::function<TurnEngine()> maker) {
    turnEngineMaker_ = std::move(maker);
}

void AppModel::setBubbles(std::vector<ContextBubble> list, const QString& chat) {
    if (list.empty())
        bubbles_.erase(chat);
    else
        bubbles_[chat] = std::move(list);
    Q_EMIT bubblesChanged(chat);
}

void AppModel::startFirstTurnIfNeeded(ChatModel& chat) {
    if (!profile_ || !chat.entries().empty() || chat.loadError() || chat.running())
        return;
    const Action* action = harness_->firstAction(chat.subject().kind());
    if (!action)
        return;
    if (!firstTurns_.insert(chat.subject().chat()).second)
        return;
    // The model stays alive until its turn ends (see ChatModel::release).
    chat.run(TurnStart{.action = action->id, .anchors = std::vector<Anchor>{}});
}

std::optional<CardSummary> AppModel::cardForKey(const std::string& key,
                                                const std::vector<std::string>& languages) const {
    for (const auto& lang : languages)
        if (auto it = bag_.find(BagKey{lang, key}); it != bag_.end())
            return it->second;
    return std::nullopt;
}

std::optional<CardSummary> AppModel::cardForId(const std::string& id) const {
    for (const auto& [key, card] : bag_)
        if (card.id == id)
            return card;
    return std::nullopt;
}

void AppModel::setCardToOpen(std::optional<QString> card) {
    if (cardToOpen_ == card)
        return;
    cardToOpen_ = std::move(card);
    Q_EMIT cardToOpenChanged();
}

#define COMMA ,
#define VESK_SETTER(name, field, type, signal)                                                               \
    void AppModel::name(type value) {                                                                        \
        if (field == value)                                                                                  \
            return;                                                                                          \
        field = std::move(value);                                                                            \
        Q_EMIT signal();                                                                                     \
    }

VESK_SETTER(setSignedIn, signedIn_, bool, signedInChanged)
VESK_SETTER(setAccount, account_, std::optional<Account>, accountChanged)
VESK_SETTER(setProfile, profile_, std::optional<Profile>, profileChanged)
VESK_SETTER(setProfileLoaded, profileLoaded_, bool, profileLoadedChanged)
VESK_SETTER(setDueCount, dueCount_, int, dueCountChanged)
VESK_SETTER(setBag, bag_, std::map<BagKey COMMA CardSummary>, bagChanged)
VESK_SETTER(setNotice, notice_, std::optional<QString>, noticeChanged)

void AppModel::setPlayer(std::unique_ptr<Player> player) {
    player_ = std::move(player);
}

} // namespace vesk
