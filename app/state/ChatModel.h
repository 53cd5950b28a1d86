#pragma once

// The chat about one subject, a material or a card: its transcript, one tutor turn at a time with the turn's
// events folded in as they stream, and what the learner does in it (sending with quoted selections, answers,
// the Next widget's items, accepting offered cards).
//
// Lives on the GUI thread; every signal but bubblesChanged fires only on a change. The model is a child of
// the AppModel: an owner that is done with it calls release() (never delete), which lets it go at the next
// event-loop turn once it is idle and no view holds it (a ChatHold), so a reply is never lost by closing its
// view and a view never outlives its chat.

#include "state/ChatEntry.h"

#include "engine/TurnUpdate.h"
#include "harness/ChatSubject.h"
#include "harness/props/Next.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

class AppModel;

class ChatModel final : public QObject {
    Q_OBJECT
public:
    static constexpr int bubbleLimit = 12;
    static inline const QString busyNotice = QStringLiteral("Wait for the tutor to finish this turn.");

    // Loads nothing: the owner calls load() next.
    ChatModel(ChatSubject subject, AppModel& app);
    ~ChatModel() override;

    AppModel& app() const { return app_; }
    const ChatSubject& subject() const { return subject_; }
    // The reader writes the subject back after changing the material.
    void setSubject(ChatSubject subject);
    // The subject's chat at the service (it keys the bubbles) and the subject's own id.
    QString chat() const;
    std::string subjectID() const;

    const std::vector<ChatEntry>& entries() const { return entries_; }
    // The position of the first entry with that id, or -1.
    int indexOf(const std::string& id) const;
    bool running() const { return running_; }
    const std::optional<QString>& loadError() const { return loadError_; }
    const std::map<QuizKey, GivenAnswer>& quizAnswers() const { return quizAnswers_; }
    const QString& draft() const { return draft_; }
    void setDraft(QString draft);
    int focusRequests() const { return focusRequests_; }
    // Asks the composer to take the keyboard.
    void requestFocus();

    // Fills the transcript from the stored history; a failure sets loadError and keeps the entries.
    void load(std::function<void()> done = {});
    // Runs one tutor turn; `done` runs once the turn has ended and the model is idle again (also when the
    // turn was refused because another one runs).
    void run(TurnStart start, std::function<void()> done = {});
    // Fetches the subject again; a failure changes nothing and shows nothing.
    void reloadSubject(std::function<void()> done = {});
    void appendCards(const std::vector<SuggestedCard>& cards, const std::string& messageID);

    // Quitting and signing out: the running turn stops and stores nothing; its reply stays as it was, still
    // streaming, and the turn's end runs as for any stream that ends without finished or failed.
    void cancel();
    // The owner lets go: deleted soon once idle and held by no view (after the running turn and the last
    // hold otherwise).
    void release();

    // Context bubbles (kept in the AppModel under the chat id).
    std::vector<ContextBubble> bubbles() const;
    void addBubble(const ContextBubble& bubble);
    void removeBubble(const ContextBubble& bubble);

    // The composer's text with the waiting bubbles as one turn; nothing for a blank draft. A turn that ends
    // before the service stored the question (it failed, stopped or ended early) gives the text back to the
    // composer.
    void send(std::function<void()> done = {});
    void answerQuestion(const Question& question, int option, std::function<void()> done = {});
    // Stores the answer as pending, runs the answer's turn, and drops the answer afterwards unless the turn
    // brought its verdict. A chat that is running shows the busy notice and keeps what was stored.
    void answerQuiz(const QuizKey& key, QStringList parts, const QString& given, std::optional<bool> correct,
                    std::function<void()> done = {});

    // The items of a Next widget in the tutor message `messageID`.
    bool canRun(const Next::Item& item, const std::string& messageID) const;
    void runItem(const Next::Item& item, const std::string& messageID, std::function<void()> done = {});
    std::optional<Anchor> itemAnchor(const Next::Item& item, const std::string& messageID) const;
    // The learner message the entry answers: the nearest learner entry before it.
    std::optional<Message> learnerMessage(const std::string& entryID) const;
    // The text an anchor points at; none for a span that does not fit its passage.
    std::optional<QString> anchorText(const Anchor& anchor) const;
    // Where a text first sits in the material's passages, as is or trimmed.
    std::optional<PassageAnchor> passageAnchor(const QString& text) const;

    // Adds an offered card to the bag and to the reply that offered it; a failure is a notice.
    void acceptOffer(const CardOffer& offer, const std::string& messageID, std::function<void()> done = {});

Q_SIGNALS:
    void subjectChanged();
    // The whole transcript was replaced (a history load).
    void entriesReset();
    void entryInserted(int index);
    void entryRemoved(int index);
    // The entry at `index` changed in place; when its id changed too, entryRenamed came first.
    void entryChanged(int index);
    void entryRenamed(int index, const QString& previousID);
    // After any change of the entries.
    void entriesChanged();
    void runningChanged();
    void loadErrorChanged();
    void quizAnswersChanged();
    void draftChanged();
    void focusRequestsChanged();
    // On every write of this chat's bubbles, as the AppModel announces it.
    void bubblesChanged();

private:
    class Turn;
    friend class ChatHold;

    // Released, idle and held by no view.
    bool canGo() const { return released_ && !running_ && holds_ == 0; }
    // Deletes the model on the next event-loop turn if it can go then.
    void goIfDone();

    void setRunning(bool value);
    void setLoadError(std::optional<QString> value);
    void setQuizAnswers(std::map<QuizKey, GivenAnswer> value);
    void setEntries(std::vector<ChatEntry> entries);
    void insertEntry(int index, ChatEntry entry);
    void removeEntry(int index);
    void replaceEntry(int index, ChatEntry entry);
    // Changes the tutor entry with that id, or appends a tutor entry for it; `change` says whether it
    // changed anything.
    void updateTurn(const std::string& id, const std::function<bool(TutorTurn&)>& change);
    bool streaming(unsigned serial) const;
    void fold(TurnUpdate update);
    void failLive(const std::string& text);
    void failTurn(const std::exception_ptr& error);
    void giveBackDraft(const QString& written);
    void recordAnswer(const TurnStart& start, const AnswerResult& answer);
    void endTurn();

    AppModel& app_;
    ChatSubject subject_;
    std::vector<ChatEntry> entries_;
    bool running_ = false;
    std::optional<QString> loadError_;
    std::map<QuizKey, GivenAnswer> quizAnswers_;
    QString draft_;
    int focusRequests_ = 0;
    std::unique_ptr<Turn> turn_;
    unsigned turns_ = 0;
    bool released_ = false;
    int holds_ = 0;
};

// The sentences of `passage` that overlap the UTF-16 range, trimmed; the range's own text when it touches
// none.
QString sentenceText(qsizetype start, qsizetype length, const Passage& passage);

} // namespace vesk
