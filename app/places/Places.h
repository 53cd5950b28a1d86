#pragma once

// The place tracker's share of the learner's ignore list: the list as the service last stored it, loaded at
// start, and changes to it saved one after another, so that no change is computed from a list an earlier
// save is about to replace. Lives on the GUI thread; `ignoreChanged` fires only when the list differs.

#include "Async.h"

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

namespace vesk {

class Places final : public QObject {
    Q_OBJECT
public:
    using List = std::vector<std::string>;
    // Computes the list to store from the one the service last stored.
    using Edit = std::function<List(const List&)>;

    explicit Places(std::shared_ptr<const VeskAPI> api, QObject* parent = nullptr);

    const std::shared_ptr<const VeskAPI>& api() const { return api_; }
    // None until the first load succeeds, and again after stop().
    const std::optional<List>& ignore() const { return ignore_; }
    void setIgnore(std::optional<List> list);
    // The place last handled; cleared so that the place in front is taken up again.
    const std::optional<PlaceFacts>& last() const { return last_; }
    void setLast(std::optional<PlaceFacts> facts) { last_ = std::move(facts); }

    // Loads the ignore list; a second start before stop() does nothing.
    void start();
    // Drops the list, the place last handled and the saves not yet answered.
    void stop();
    bool started() const { return started_; }

    // Queues a change of the list. When its turn comes, `edit` runs on the stored list and the result is
    // saved; on success the service's list becomes `ignore`, `last` is cleared and schedule() runs. `done`
    // gets the failure or nothing, on `receiver` while it lives. Refused (done gets an AppError) while the
    // list is not loaded.
    void changeIgnore(Edit edit, QObject* receiver, std::function<void(std::exception_ptr)> done);
    // Saves queued or running.
    int pendingSaves() const { return static_cast<int>(queue_.size()) + (saving_ ? 1 : 0); }

    // Takes the place in front up again under the current list. The tracker of the places in other
    // applications connects to `rescheduled`.
    void schedule();

Q_SIGNALS:
    void ignoreChanged();
    void rescheduled();

private:
    struct Change {
        Edit edit;
        QPointer<QObject> receiver;
        std::function<void(std::exception_ptr)> done;
    };

    void next();
    static void finish(const Change& change, std::exception_ptr error);

    std::shared_ptr<const VeskAPI> api_;
    std::optional<List> ignore_;
    std::optional<PlaceFacts> last_;
    bool started_ = false;
    bool saving_ = false;
    std::deque<Change> queue_;
    RequestSlot load_;
    RequestSlot save_;
};

} // namespace vesk
