#include "state/Listening.h"

#include "harness/ChatSubject.h"

#include <QPointer>

#include <algorithm>

namespace vesk {

Listening::Listening(QString owner, qsizetype base, Player& player, Notice notice, Loader load,
                     QObject* parent)
    : QObject(parent), owner_(std::move(owner)), base_(base), player_(player), notice_(std::move(notice)),
      load_(std::move(load)) {}

void Listening::setRepeats(bool value) {
    if (repeats_ != value) {
        repeats_ = value;
        Q_EMIT repeatsChanged();
    }
    applyBounds();
}

void Listening::setSlow(bool value) {
    if (slow_ != value) {
        slow_ = value;
        Q_EMIT slowChanged();
    }
    applyBounds();
}

void Listening::setSpan(std::optional<Player::Span> value) {
    if (span_ == value)
        return;
    span_ = value;
    Q_EMIT spanChanged();
}

bool Listening::speaks() const {
    return player_.now() && player_.now()->owner == owner_;
}

void Listening::toggle() {
    if (!shown_) {
        shown_ = true;
        Q_EMIT shownChanged();
    }
    if (speaks())
        player_.stop();
    else
        play(player_.position(owner_));
}

void Listening::play(double from) {
    const auto span = span_;
    const bool repeats = repeats_;
    const float rate = this->rate();
    const auto ticket = player_.beginRequest(owner_, base_);
    QPointer<Listening> self(this);
    // A superseded play gives up silently: its failure is no longer the learner's concern.
    auto failed = [self, ticket](std::exception_ptr error) {
        if (!self || !self->player_.current(ticket))
            return;
        self->player_.endRequest(ticket);
        if (self->notice_)
            self->notice_(QString::fromStdString(learnerMessage(error)));
    };
    ensureTrack(
        [self, ticket, span, repeats, rate, from, failed](const Player::Track& track) {
            if (!self || !self->player_.current(ticket))
                return;
            const double lower = span ? span->lower : 0;
            const double end = span ? span->upper : track.duration;
            const double start =
                (from >= std::min(track.duration, end) - 1.0 / 30 || from < lower) ? lower : from;
            try {
                self->player_.startTrack(track, start, Player::Bounds{span, repeats}, rate);
            } catch (...) {
                failed(std::current_exception());
            }
        },
        failed);
}

void Listening::ensureTrack(std::function<void(const Player::Track&)> ready, Player::Failed failed) {
    if (track_) {
        ready(*track_);
        return;
    }
    QPointer<Listening> self(this);
    load_(
        [self, ready](Player::Track track) {
            if (!self)
                return;
            self->track_ = std::move(track);
            Q_EMIT self->trackChanged();
            self->player_.loadPeaks(*self->track_, [self](std::vector<float> peaks) {
                if (self && self->peaks_ != peaks) {
                    self->peaks_ = std::move(peaks);
                    Q_EMIT self->peaksChanged();
                }
            });
            ready(*self->track_);
        },
        std::move(failed));
}

void Listening::seek(double seconds) {
    const double duration = track_ ? track_->duration : 0;
    player_.seek(owner_, std::clamp(seconds, 0.0, std::max(duration, 0.0)));
}

void Listening::repeatSpan(double lower, double upper) {
    setSpan(Player::Span{lower, upper});
    setRepeats(true);
    if (speaks())
        seek(lower);
    else
        play(lower);
}

void Listening::clearSpan() {
    setSpan(std::nullopt);
    setRepeats(false);
}

void Listening::stop() {
    if (shown_ && speaks())
        player_.stop();
}

void Listening::applyBounds() {
    if (!speaks())
        return;
    player_.setBounds(Player::Bounds{span_, repeats_});
    if (player_.hasAudio())
        player_.setRate(rate());
}

} // namespace vesk
