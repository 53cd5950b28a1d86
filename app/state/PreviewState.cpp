#include "state/PreviewState.h"

#include "state/AppModel.h"

namespace vesk {

PreviewState::PreviewState(Previews::Key key, std::vector<std::string> languages, AppModel& app)
    : key_(std::move(key)), languages_(std::move(languages)), app_(app) {}

PreviewState::~PreviewState() = default;

std::shared_ptr<PreviewState> PreviewState::make(AppModel& app, const QString& text, const QString& sentence,
                                                 std::vector<std::string> languages) {
    return std::make_shared<PreviewState>(Previews::key(text, sentence, app), std::move(languages), app);
}

void PreviewState::start() {
    if (const GlossChunks* stored = app_.previews().cached(key_)) {
        gloss_ = *stored;
        setPhase(Phase::ready);
        return;
    }
    wait_.reset();
    timer_ = app_.clock().after(delay, this, [this] {
        timer_.reset();
        load();
    });
}

void PreviewState::load() {
    setPhase(Phase::loading);
    wait_ = app_.previews().get(
        key_, languages_,
        [this](const GlossChunks& gloss) {
            wait_.reset();
            gloss_ = gloss;
            setPhase(Phase::ready);
        },
        [this](std::exception_ptr) {
            wait_.reset();
            setPhase(Phase::failed);
        });
}

void PreviewState::cancel() {
    timer_.reset();
    wait_.reset();
}

void PreviewState::setPhase(Phase phase) {
    if (phase == phase_)
        return;
    phase_ = phase;
    Q_EMIT phaseChanged();
}

} // namespace vesk
