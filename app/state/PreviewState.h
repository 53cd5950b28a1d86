#pragma once

// The gloss preview of one opened selection widget: it waits 300 ms (so that a widget closed at once asks
// nothing), then loads through Previews and ends ready or failed; a stored preview is ready at start with
// no wait. Phases only move forward; a cancel leaves the phase where it stands.

#include "Clock.h"
#include "state/Previews.h"

#include <QObject>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

class AppModel;

class PreviewState final : public QObject {
    Q_OBJECT
public:
    enum class Phase { waiting, loading, ready, failed };

    static constexpr Clock::Duration delay{300};

    PreviewState(Previews::Key key, std::vector<std::string> languages, AppModel& app);
    ~PreviewState() override;

    // The state an opener hands the widget: the key of `text` in `sentence` under the app's connection.
    static std::shared_ptr<PreviewState> make(AppModel& app, const QString& text, const QString& sentence,
                                              std::vector<std::string> languages);

    Phase phase() const { return phase_; }
    // The gloss once ready.
    const std::optional<GlossChunks>& gloss() const { return gloss_; }
    const Previews::Key& key() const { return key_; }
    const std::vector<std::string>& languages() const { return languages_; }

    // Ready at once from the store, else waits and loads. A second start replaces the pending work.
    void start();
    // Stops waiting (the widget closed); the request itself runs on.
    void cancel();
    // Whether start left work pending that cancel would stop.
    bool pending() const { return timer_ != nullptr || wait_ != nullptr; }

Q_SIGNALS:
    void phaseChanged();

private:
    void setPhase(Phase phase);
    void load();

    Previews::Key key_;
    std::vector<std::string> languages_;
    AppModel& app_;
    Phase phase_ = Phase::waiting;
    std::optional<GlossChunks> gloss_;
    std::unique_ptr<ClockTimer> timer_;
    std::shared_ptr<Previews::Wait> wait_;
};

} // namespace vesk
