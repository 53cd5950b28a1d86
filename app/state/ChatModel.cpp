#include "state/ChatModel.h"

#include "Async.h"
#include "state/AppModel.h"

#include "service/Coding.h"
#include "service/JSONValue.h"

#include <QDateTime>
#include <QUuid>

#include <algorithm>

namespace vesk {

namespace {

QString localID(const char* prefix) {
    return QLatin1String(prefix) + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// The current time as the service writes it: 2025-03-07T14:05:09Z.
std::string nowText() {
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
}

bool takesSelection(const Action& action) {
    return action.runs == Action::Runs::speech ||
           (action.prompt && action.prompt->find("{selection}") != std::string::npos);
}

std::optional<std::vector<Anchor>> bubbleAnchors(const std::vector<ContextBubble>& bubbles) {
    std::vector<Anchor> anchors;
    for (const auto& bubble : bubbles)
        if (bubble.anchor)
            anchors.push_back(*bubble.anchor);
    if (anchors.empty())
        return std::nullopt;
    return anchors;
}

// Stores a new value; false when it equals the old one (then nothing is announced).
template <class T> bool assign(T& field, T value) {
    if (field == value)
        return false;
    field = std::move(value);
    return true;
}

// The stored history as entries, message by message: one that does not decode shows as a failed reply
// saying why, so a bad row never hides the rest of the chat. A body that is no history throws.
std::vector<ChatEntry> storedEntries(const JSONValue& history, const Harness& harness) {
    const JSONValue* messages = history.member("messages");
    if (!messages || !messages->arrayValue())
        fromJSON<History>(history); // throws what is wrong with it
    std::vector<ChatEntry> entries;
    entries.reserve(messages->arrayValue()->size());
    for (const JSONValue& stored : *messages->arrayValue()) {
        try {
            Message message = fromJSON<Message>(stored);
            std::string id = message.id;
            if (message.role == Message::Role::tutor)
                entries.push_back(ChatEntry{std::move(id), TutorTurn(message, harness)});
            else
                entries.push_back(ChatEntry{std::move(id), std::move(message)});
        } catch (const DecodingError& error) {
            const JSONValue* id = stored.member("id");
            TutorTurn unreadable;
            unreadable.status = Message::Status::failed;
            unreadable.error = "This message could not be read: " + Wire::describeDecodingError(error);
            entries.push_back(ChatEntry{
                id && id->stringValue() ? *id->stringValue() : "unreadable-" + std::to_string(entries.size()),
                std::move(unreadable)});
        }
    }
    return entries;
}

// A stored reply still streaming whose turn does not run in this model was cut off (the app that ran it
// quit mid-reply; the service marks such a reply only later): it shows as failed.
void endCutOffReplies(std::vector<ChatEntry>& entries, const std::string& runningID) {
    for (ChatEntry& entry : entries) {
        auto* turn = std::get_if<TutorTurn>(&entry.kind);
        if (!turn || turn->status != Message::Status::streaming || entry.id == runningID)
            continue;
        turn->status = Message::Status::failed;
        if (!turn->error)
            turn->error = "The reply was interrupted.";
    }
}

void call(const std::function<void()>& done) {
    if (done)
        done();
}

} // namespace

// The running turn: its start, its two local ids (the live one follows the stored tutor message), the
// stream being folded, and where the turn stands. Every path ends in the same order: the subject reloaded,
// the bag refreshed, then the model idle.
class ChatModel::Turn {
public:
    enum class Stage { streaming, reloadingSubject, refreshingBag };

    unsigned serial = 0; // tells a late callback of an earlier turn from this one
    TurnStart start;
    std::string sentID;
    std::string liveID;
    std::function<void()> done;
    Stage stage = Stage::streaming;
    QPointer<QObject> stream;
    // The composer's text a send took; it goes back when the turn ends, however, before the service stored it.
    std::optional<QString> draft;
    bool started = false;
};

ChatModel::ChatModel(ChatSubject subject, AppModel& app)
    : QObject(&app), app_(app), subject_(std::move(subject)) {
    connect(&app_, &AppModel::bubblesChanged, this, [this](const QString& chat) {
        if (chat == this->chat())
            Q_EMIT bubblesChanged();
    });
    connect(&app_, &AppModel::signedInChanged, this, [this] {
        if (!app_.signedIn())
            cancel();
    });
}

ChatModel::~ChatModel() = default;

void ChatModel::setSubject(ChatSubject subject) {
    if (assign(subject_, std::move(subject)))
        Q_EMIT subjectChanged();
}

QString ChatModel::chat() const {
    return QString::fromStdString(subject_.chat());
}

std::string ChatModel::subjectID() const {
    if (const auto* material = std::get_if<Material>(&subject_))
        return material->id;
    return std::get<CardDetail>(subject_).card.id;
}

int ChatModel::indexOf(const std::string& id) const {
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].id == id)
            return static_cast<int>(i);
    return -1;
}

void ChatModel::setDraft(QString draft) {
    if (assign(draft_, std::move(draft)))
        Q_EMIT draftChanged();
}

void ChatModel::requestFocus() {
    ++focusRequests_;
    Q_EMIT focusRequestsChanged();
}

void ChatModel::setRunning(bool value) {
    if (assign(running_, std::move(value)))
        Q_EMIT runningChanged();
}

void ChatModel::setLoadError(std::optional<QString> value) {
    if (assign(loadError_, std::move(value)))
        Q_EMIT loadErrorChanged();
}

void ChatModel::setQuizAnswers(std::map<QuizKey, GivenAnswer> value) {
    if (assign(quizAnswers_, std::move(value)))
        Q_EMIT quizAnswersChanged();
}

void ChatModel::setEntries(std::vector<ChatEntry> entries) {
    if (!assign(entries_, std::move(entries)))
        return;
    Q_EMIT entriesReset();
    Q_EMIT entriesChanged();
}

void ChatModel::insertEntry(int index, ChatEntry entry) {
    entries_.insert(entries_.begin() + index, std::move(entry));
    Q_EMIT entryInserted(index);
    Q_EMIT entriesChanged();
}

void ChatModel::removeEntry(int index) {
    entries_.erase(entries_.begin() + index);
    Q_EMIT entryRemoved(index);
    Q_EMIT entriesChanged();
}

void ChatModel::replaceEntry(int index, ChatEntry entry) {
    ChatEntry& slot = entries_[static_cast<std::size_t>(index)];
    if (slot == entry)
        return;
    const QString previous = QString::fromStdString(slot.id);
    const bool renamed = slot.id != entry.id;
    slot = std::move(entry);
    if (renamed)
        Q_EMIT entryRenamed(index, previous);
    Q_EMIT entryChanged(index);
    Q_EMIT entriesChanged();
}

void ChatModel::updateTurn(const std::string& id, const std::function<bool(TutorTurn&)>& change) {
    const int index = indexOf(id);
    if (index >= 0)
        if (auto* turn = std::get_if<TutorTurn>(&entries_[static_cast<std::size_t>(index)].kind)) {
            if (change(*turn)) {
                Q_EMIT entryChanged(index);
                Q_EMIT entriesChanged();
            }
            return;
        }
    TutorTurn turn;
    change(turn);
    insertEntry(static_cast<int>(entries_.size()), ChatEntry{id, std::move(turn)});
}

void ChatModel::load(std::function<void()> done) {
    async::start(
        this, {}, {},
        [api = app_.api(), harness = app_.harness(), chat = subject_.chat()](std::stop_token stop) {
            return storedEntries(
                api->get<JSONValue>("GET", "chats/" + chat + "/messages", {}, stop, replyLimit<History>),
                *harness);
        },
        [this, done](std::vector<ChatEntry> entries) {
            endCutOffReplies(entries, turn_ ? turn_->liveID : std::string());
            setEntries(std::move(entries));
            setLoadError(std::nullopt);
            call(done);
        },
        [this, done](std::exception_ptr error) {
            setLoadError(QString::fromStdString(vesk::learnerMessage(error)));
            call(done);
        });
}

void ChatModel::run(TurnStart start, std::function<void()> done) {
    if (running_) {
        app_.showNotice(busyNotice);
        call(done);
        return;
    }
    setRunning(true);
    turn_ = std::make_unique<Turn>();
    Turn& turn = *turn_;
    turn.serial = ++turns_;
    turn.start = start;
    turn.sentID = localID("sent-").toStdString();
    turn.liveID = localID("live-").toStdString();
    turn.done = std::move(done);

    Message sent;
    sent.id = turn.sentID;
    sent.role = Message::Role::learner;
    sent.action = start.action;
    sent.anchors = start.anchors;
    sent.text = start.text;
    sent.status = Message::Status::done;
    sent.at = nowText();
    insertEntry(static_cast<int>(entries_.size()), ChatEntry{turn.sentID, std::move(sent)});
    insertEntry(static_cast<int>(entries_.size()), ChatEntry{turn.liveID, TutorTurn()});

    Receiver<TurnUpdate> stream;
    try {
        stream = app_.makeTurnEngine()(subject_, std::move(start));
    } catch (...) {
        failTurn(std::current_exception());
        endTurn();
        return;
    }
    turn.stream = async::stream<TurnUpdate>(
        this, std::move(stream),
        [this, serial = turn.serial](TurnUpdate update) {
            if (streaming(serial))
                fold(std::move(update));
        },
        [this, serial = turn.serial](std::exception_ptr error) {
            if (!streaming(serial))
                return;
            if (error)
                failTurn(error);
            endTurn();
        });
}

bool ChatModel::streaming(unsigned serial) const {
    return turn_ && turn_->serial == serial && turn_->stage == Turn::Stage::streaming;
}

void ChatModel::fold(TurnUpdate update) {
    Turn& turn = *turn_;
    std::visit(
        [&](auto& event) {
            using Event = std::decay_t<decltype(event)>;
            if constexpr (std::is_same_v<Event, TurnUpdate::Started>) {
                const TurnStarted& started = event.started;
                turn.started = true;
                app_.exchangeSucceeded();
                if (const int sent = indexOf(turn.sentID); sent >= 0)
                    replaceEntry(sent, ChatEntry{started.learner.id, started.learner});
                if (started.answer)
                    recordAnswer(turn.start, *started.answer);
                if (!started.tutor) {
                    for (int live = indexOf(turn.liveID); live >= 0; live = indexOf(turn.liveID))
                        removeEntry(live);
                    return;
                }
                if (const int live = indexOf(turn.liveID); live >= 0) {
                    ChatEntry renamed = entries_[static_cast<std::size_t>(live)];
                    renamed.id = started.tutor->id;
                    replaceEntry(live, std::move(renamed));
                }
                turn.liveID = started.tutor->id;
            } else if constexpr (std::is_same_v<Event, TurnUpdate::Wire>) {
                updateTurn(turn.liveID, [&](TutorTurn& shown) { return shown.apply(event.event); });
            } else if constexpr (std::is_same_v<Event, TurnUpdate::Cards>) {
                updateTurn(turn.liveID, [&](TutorTurn& shown) {
                    const auto offered = cardOffers(event.sent);
                    shown.cards.insert(shown.cards.end(), event.applied.added.begin(),
                                       event.applied.added.end());
                    shown.offers.insert(shown.offers.end(), offered.begin(), offered.end());
                    return !event.applied.added.empty() || !offered.empty();
                });
                app_.refreshBag();
            } else if constexpr (std::is_same_v<Event, TurnUpdate::Finished>) {
                updateTurn(turn.liveID, [&](TutorTurn& shown) {
                    TutorTurn stored(event.message, *app_.harness());
                    if (!event.message.cards)
                        stored.cards = shown.cards;
                    if (!event.message.content)
                        stored.offers = shown.offers;
                    if (stored == shown)
                        return false;
                    shown = std::move(stored);
                    return true;
                });
            } else {
                failLive(event.text);
            }
        },
        update);
}

void ChatModel::failLive(const std::string& text) {
    updateTurn(turn_->liveID, [&](TutorTurn& shown) {
        const bool changed = shown.openTag || shown.status != Message::Status::failed || shown.error != text;
        shown.openTag.reset();
        shown.status = Message::Status::failed;
        shown.error = text;
        return changed;
    });
}

void ChatModel::failTurn(const std::exception_ptr& error) {
    failLive(vesk::learnerMessage(error));
}

void ChatModel::recordAnswer(const TurnStart& start, const AnswerResult& answer) {
    if (!start.target)
        return;
    if (const auto* quiz = std::get_if<QuizTarget>(&*start.target)) {
        auto answers = quizAnswers_;
        auto it = answers.find(QuizKey{quiz->message, quiz->tag});
        if (it == answers.end())
            return;
        it->second.result = answer;
        setQuizAnswers(std::move(answers));
        return;
    }
    const auto& question = std::get<QuestionTarget>(*start.target);
    const auto* material = std::get_if<Material>(&subject_);
    if (!material)
        return;
    Material changed = *material;
    auto it = std::find_if(changed.questions.begin(), changed.questions.end(),
                           [&](const Question& q) { return q.id == question.question; });
    if (it == changed.questions.end())
        return;
    it->answered = answer;
    setSubject(std::move(changed));
}

// The end of every turn, also a failed or cancelled one: the subject, then the bag, then idle.
void ChatModel::endTurn() {
    Turn& turn = *turn_;
    if (turn.stream)
        turn.stream->deleteLater(); // it may be delivering this very call
    turn.stage = Turn::Stage::reloadingSubject;
    reloadSubject([this, serial = turn.serial] {
        if (!turn_ || turn_->serial != serial)
            return;
        turn_->stage = Turn::Stage::refreshingBag;
        app_.refreshBag([this, serial] {
            if (!turn_ || turn_->serial != serial)
                return;
            auto done = std::move(turn_->done);
            if (turn_->draft && !turn_->started)
                giveBackDraft(*turn_->draft);
            turn_.reset();
            setRunning(false);
            call(done);
            goIfDone();
        });
    });
}

void ChatModel::cancel() {
    if (!turn_ || turn_->stage != Turn::Stage::streaming)
        return;
    // Letting the stream go (on the next turn: it may be delivering this very call) stops the turn; the
    // engine stores nothing for it.
    endTurn();
}

void ChatModel::release() {
    released_ = true;
    goIfDone();
}

void ChatModel::goIfDone() {
    if (!canGo())
        return;
    // Checked again when the loop comes round: a view may have taken a hold on it since. Deleted from the
    // app model's call, never from code of its own.
    QMetaObject::invokeMethod(
        &app_,
        [chat = QPointer<ChatModel>(this)] {
            if (chat && chat->canGo())
                delete chat.data();
        },
        Qt::QueuedConnection);
}

void ChatModel::reloadSubject(std::function<void()> done) {
    const auto api = app_.api();
    if (const auto* material = std::get_if<Material>(&subject_)) {
        async::start(
            this, {}, {},
            [api, id = material->id](std::stop_token stop) { return api->fetchMaterial(id, stop); },
            [this, done](Material fresh) {
                const auto* old = std::get_if<Material>(&subject_);
                const bool languagesChanged = !old || old->languages != fresh.languages;
                setSubject(std::move(fresh));
                if (languagesChanged)
                    app_.loadProfile(done);
                else
                    call(done);
            },
            [done](std::exception_ptr) { call(done); });
        return;
    }
    async::start(
        this, {}, {},
        [api, id = std::get<CardDetail>(subject_).card.id](std::stop_token stop) {
            return api->fetchCard(id, stop);
        },
        [this, done](CardDetail fresh) {
            setSubject(std::move(fresh));
            call(done);
        },
        [done](std::exception_ptr) { call(done); });
}

void ChatModel::appendCards(const std::vector<SuggestedCard>& cards, const std::string& messageID) {
    updateTurn(messageID, [&](TutorTurn& shown) {
        shown.cards.insert(shown.cards.end(), cards.begin(), cards.end());
        return !cards.empty();
    });
}

std::vector<ContextBubble> ChatModel::bubbles() const {
    const auto& all = app_.bubbles();
    auto it = all.find(chat());
    return it == all.end() ? std::vector<ContextBubble>{} : it->second;
}

void ChatModel::addBubble(const ContextBubble& bubble) {
    auto list = bubbles();
    if (std::find(list.begin(), list.end(), bubble) != list.end())
        return;
    if (list.size() >= static_cast<std::size_t>(bubbleLimit)) {
        app_.showNotice(QStringLiteral("At most %1 bubbles: remove one first.").arg(bubbleLimit));
        return;
    }
    list.push_back(bubble);
    app_.setBubbles(std::move(list), chat());
}

void ChatModel::removeBubble(const ContextBubble& bubble) {
    auto list = bubbles();
    list.erase(std::remove(list.begin(), list.end(), bubble), list.end());
    app_.setBubbles(std::move(list), chat());
}

void ChatModel::send(std::function<void()> done) {
    const QString text = draft_.trimmed();
    if (text.isEmpty()) {
        call(done);
        return;
    }
    if (running_) {
        app_.showNotice(busyNotice);
        call(done);
        return;
    }
    const auto list = bubbles();
    QStringList parts{text};
    for (const auto& bubble : list)
        if (!bubble.anchor)
            parts << QStringLiteral("«") + bubble.text + QStringLiteral("»");
    const QString written = draft_;
    setDraft(QString());
    run(TurnStart{.anchors = bubbleAnchors(list), .text = parts.join(QStringLiteral("\n\n")).toStdString()},
        std::move(done));
    if (turn_)
        turn_->draft = written;
}

// What the learner typed while the turn ran stays, after the text that went back.
void ChatModel::giveBackDraft(const QString& written) {
    setDraft(draft_.trimmed().isEmpty() ? written : written + QStringLiteral("\n\n") + draft_);
}

void ChatModel::answerQuestion(const Question& question, int option, std::function<void()> done) {
    run(TurnStart{.action = "answer",
                  .target = AnswerTarget(QuestionTarget{question.id}),
                  .given = std::to_string(option)},
        std::move(done));
}

void ChatModel::answerQuiz(const QuizKey& key, QStringList parts, const QString& given,
                           std::optional<bool> correct, std::function<void()> done) {
    // A busy chat refuses before anything is stored, so an answer already given stays.
    if (running_) {
        app_.showNotice(busyNotice);
        call(done);
        return;
    }
    auto answers = quizAnswers_;
    answers[key] = GivenAnswer{std::move(parts), std::nullopt};
    setQuizAnswers(std::move(answers));
    run(TurnStart{.action = "answer",
                  .target = AnswerTarget(QuizTarget{key.message, key.tag}),
                  .given = given.toStdString(),
                  .correct = correct},
        [this, key, done = std::move(done)] {
            auto answers = quizAnswers_;
            if (auto it = answers.find(key); it != answers.end() && !it->second.result) {
                answers.erase(it);
                setQuizAnswers(std::move(answers));
            }
            call(done);
        });
}

std::optional<Message> ChatModel::learnerMessage(const std::string& entryID) const {
    const int index = indexOf(entryID);
    for (int i = index - 1; i >= 0; --i)
        if (const auto* message = entries_[static_cast<std::size_t>(i)].learner())
            return *message;
    return std::nullopt;
}

std::optional<QString> ChatModel::anchorText(const Anchor& anchor) const {
    if (const auto* quoted = std::get_if<MessageAnchor>(&anchor))
        return QString::fromStdString(quoted->text);
    const auto& span = std::get<PassageAnchor>(anchor);
    const auto* material = std::get_if<Material>(&subject_);
    if (!material)
        return std::nullopt;
    for (const auto& passage : material->passages) {
        if (passage.id != span.id)
            continue;
        const QString text = QString::fromStdString(passage.text);
        if (span.start < 0 || span.start >= span.end || span.end > text.size())
            return std::nullopt;
        return text.mid(span.start, span.end - span.start);
    }
    return std::nullopt;
}

std::optional<PassageAnchor> ChatModel::passageAnchor(const QString& text) const {
    const auto* material = std::get_if<Material>(&subject_);
    if (!material)
        return std::nullopt;
    for (const QString& candidate : {text, text.trimmed()}) {
        if (candidate.isEmpty())
            continue;
        for (const auto& passage : material->passages) {
            const qsizetype start = QString::fromStdString(passage.text).indexOf(candidate);
            if (start >= 0)
                return PassageAnchor{passage.id, start, start + candidate.size()};
        }
    }
    return std::nullopt;
}

std::optional<Anchor> ChatModel::itemAnchor(const Next::Item& item, const std::string& messageID) const {
    if (item.on) {
        if (auto anchor = passageAnchor(QString::fromStdString(*item.on)))
            return Anchor(*anchor);
        return Anchor(MessageAnchor{messageID, *item.on, *item.on});
    }
    const auto message = learnerMessage(messageID);
    if (!message || !message->anchors || message->anchors->empty())
        return std::nullopt;
    return message->anchors->front();
}

bool ChatModel::canRun(const Next::Item& item, const std::string& messageID) const {
    if (item.ask)
        return true;
    if (item.action)
        if (const Action* action = app_.harness()->action(*item.action); action && !takesSelection(*action))
            return true;
    return itemAnchor(item, messageID).has_value();
}

void ChatModel::runItem(const Next::Item& item, const std::string& messageID, std::function<void()> done) {
    if (item.ask) {
        run(TurnStart{.anchors = bubbleAnchors(bubbles()), .text = *item.ask}, std::move(done));
        return;
    }
    if (!item.action) {
        call(done);
        return;
    }
    const Action* action = app_.harness()->action(*item.action);
    if (action && !takesSelection(*action)) {
        run(TurnStart{.action = *item.action, .anchors = std::vector<Anchor>{}}, std::move(done));
        return;
    }
    const auto anchor = itemAnchor(item, messageID);
    if (!anchor) {
        call(done);
        return;
    }
    if (action && action->runs == Action::Runs::speech) {
        if (const auto text = anchorText(*anchor)) {
            try {
                if (!app_.speech())
                    throw AppError("Speech is not available.");
                app_.speech()(*text, QStringLiteral("next:") + QString::fromStdString(messageID));
            } catch (...) {
                app_.showFailure(std::current_exception());
            }
        }
        call(done);
        return;
    }
    run(TurnStart{.action = *item.action, .anchors = std::vector<Anchor>{*anchor}}, std::move(done));
}

void ChatModel::acceptOffer(const CardOffer& offer, const std::string& messageID,
                            std::function<void()> done) {
    SuggestCards add{{CardAdd{offer.lang, offer.kind, offer.key, offer.front, offer.back, offer.example,
                              offer.hard, offer.image}}};
    async::start(
        this, {}, {},
        [api = app_.api(), messageID, add](std::stop_token stop) {
            return api->applyCards(messageID, add, stop);
        },
        [this, messageID, done](CardsApplied applied) {
            if (!applied.added.empty())
                appendCards(applied.added, messageID);
            app_.refreshBag(done);
        },
        [this, done](std::exception_ptr error) {
            app_.showFailure(error);
            call(done);
        });
}

QString sentenceText(qsizetype start, qsizetype length, const Passage& passage) {
    const QString text = QString::fromStdString(passage.text);
    const qsizetype end = start + length;
    qsizetype first = -1;
    qsizetype last = -1;
    for (const auto& sentence : passage.sentences) {
        if (sentence.size() != 2)
            continue;
        if (sentence[0] < end && start < sentence[1]) {
            if (first < 0)
                first = sentence[0];
            last = sentence[1];
        }
    }
    if (first >= 0 && last <= text.size())
        return text.mid(first, last - first).trimmed();
    return text.mid(start, length);
}

} // namespace vesk
