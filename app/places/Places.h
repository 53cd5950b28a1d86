#pragma once

// Where the learner is in other applications. The window in front and its title are followed through X11
// (FrontWindow), and for chat applications their focus and selection through AT-SPI; after 300 ms of quiet
// the place's facts are read and, unless the ignore list names the place, resolved at the service. Each
// outcome goes out as a PlaceEvent. Also holds the ignore list: loaded at start, and changes to it saved one
// after another, so that no change is computed from a list an earlier save is about to replace.
// Lives on the GUI thread; `ignoreChanged` fires only when the list differs.

#include "Async.h"
#include "Clock.h"

#include "service/Place.h"
#include "service/VeskAPI.h"

#include <QObject>
#include <QPointer>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace vesk {

class AppEvents;
class DesktopEntries;
class FrontWindow;
class PlaceFactsReader;
struct WindowFacts;

struct PlaceEvent {
    enum class Kind { resolved, vesk, ignored };
    Kind kind = Kind::ignored;
    // The service's answer, for `resolved`.
    std::optional<ResolveResponse> answer;
};

class Places final : public QObject {
    Q_OBJECT
public:
    using List = std::vector<std::string>;
    // Computes the list to store from the one the service last stored.
    using Edit = std::function<List(const List&)>;
    using FactsDone = std::function<void(std::optional<PlaceFacts>)>;

    static constexpr std::chrono::milliseconds quietTime{300};

    Places(std::shared_ptr<const VeskAPI> api, Clock& clock, QObject* parent = nullptr);
    ~Places() override;

    const std::shared_ptr<const VeskAPI>& api() const { return api_; }
    // None until the first load succeeds, and again after stop().
    const std::optional<List>& ignore() const { return ignore_; }
    void setIgnore(std::optional<List> list);
    // Why the list could not be loaded; none while it loads, once it has, and after stop().
    const std::optional<std::string>& loadFailure() const { return loadFailure_; }
    // Loads the list again after a failed load.
    void reloadIgnore();
    // The place last handled; cleared so that the place in front is taken up again.
    const std::optional<PlaceFacts>& last() const { return last_; }
    void setLast(std::optional<PlaceFacts> facts) { last_ = std::move(facts); }

    // Loads the ignore list, then follows the application in front; a second start before stop() does
    // nothing.
    void start();
    // Stops following (the threads' reports still queued are dropped), drops the list, the place last
    // handled, the waiting resolution and the saves not yet answered. Sends no event.
    void stop();
    bool started() const { return started_; }

    // Queues a change of the list. When its turn comes, `edit` runs on the stored list and the result is
    // saved; on success the service's list becomes `ignore`, `last` is cleared and schedule() runs. `done`
    // gets the failure or nothing, on `receiver` while it lives. Refused (done gets an AppError) while the
    // list is not loaded.
    void changeIgnore(Edit edit, QObject* receiver, std::function<void(std::exception_ptr)> done);
    // Saves queued or running.
    int pendingSaves() const { return static_cast<int>(queue_.size()) + (saving_ ? 1 : 0); }

    // Restarts the quiet time before the place in front is resolved.
    void schedule();
    // The facts of process `pid`'s window, read off the GUI thread; `done` gets them on the GUI thread
    // while this object lives.
    void facts(pid_t pid, FactsDone done);
    // True before the list is loaded; else whether an entry names the application or the address's host
    // or one of its parent domains, without regard to case.
    bool isIgnored(const PlaceFacts& facts) const;

    // The process in front, as last reported.
    std::optional<pid_t> front() const { return front_; }
    // Resolutions asked of the service so far.
    int resolves() const { return resolves_; }

Q_SIGNALS:
    void ignoreChanged();
    void loadFailureChanged();
    // schedule() ran (the settings' save takes the place in front up again through it).
    void rescheduled();
    void arrived(const vesk::PlaceEvent& event);
    // The observed application reported a change (title, focus or selection).
    void observed();

private:
    struct Change {
        Edit edit;
        QPointer<QObject> receiver;
        std::function<void(std::exception_ptr)> done;
    };

    void loadIgnore(std::function<void()> then);
    void setLoadFailure(std::optional<std::string> failure);
    void next();
    static void finish(const Change& change, std::exception_ptr error);

    void activate(const WindowFacts& window);
    void observe(const WindowFacts& window);
    void cancelPending();
    void resolve(unsigned generation, pid_t pid);
    void resolveFacts(unsigned generation, PlaceFacts facts);
    PlaceFactsReader& reader();

    std::shared_ptr<const VeskAPI> api_;
    Clock& clock_;
    std::optional<List> ignore_;
    std::optional<std::string> loadFailure_;
    std::optional<PlaceFacts> last_;
    bool started_ = false;
    bool saving_ = false;
    std::deque<Change> queue_;
    RequestSlot load_;
    RequestSlot save_;

    std::shared_ptr<const DesktopEntries> entries_;
    std::unique_ptr<PlaceFactsReader> reader_;
    std::unique_ptr<FrontWindow> window_;
    std::unique_ptr<AppEvents> events_;
    std::optional<pid_t> front_;
    // The waiting resolution: its timer, its service call, and its number (a newer one drops it).
    std::unique_ptr<ClockTimer> pending_;
    RequestSlot resolve_;
    unsigned generation_ = 0;
    int resolves_ = 0;
};

} // namespace vesk

Q_DECLARE_METATYPE(vesk::PlaceEvent)
