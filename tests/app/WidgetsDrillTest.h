#pragma once

// The pattern, forms, shadowing, next-steps and dialogue widgets, with scripted speech, fake audio and the
// test clock.

#include "Clock.h"
#include "SpeechFakes.h"
#include "Theme.h"
#include "components/ComponentContext.h"
#include "state/AppModel.h"
#include "state/ChatModel.h"
#include "support/ScriptedServer.h"

#include <QObject>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <vector>

namespace vesk {
class Drill;
}

class WidgetsDrillTest final : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void patternPieces_data();
    void patternPieces();
    void patternView();
    void formsView();
    void speedLabel_data();
    void speedLabel();
    void shadowPacing();
    void shadowOtherPlayback_data();
    void shadowOtherPlayback();
    void shadowStopAndRace();
    void shadowEnds();
    void dialogueReveal();
    void dialoguePlayback();
    void nextChips();
    void badPropsDrawNeutral();

private:
    // A line of `seconds` of silence for `text`.
    void script(const QString& text, double seconds);
    // Waits for the speech being fetched, then lets each audio sound for its length on the clock.
    void settle();
    // Advances the clock to `milliseconds` after the test began, one millisecond at a time, settling at each.
    void runUntil(int milliseconds);
    // Presses Play three times in a row: one run remains, and the button shows it.
    void pressThrice(vesk::Theme::PlayButton& play, const vesk::Drill& drill);
    // Milliseconds on the clock since the test began.
    int elapsed() const { return static_cast<int>((clock_.now() - origin_).count()); }
    // When each audio of `text` started, in milliseconds since the test began.
    QList<int> starts(const QString& text) const;
    vesk::ComponentContext context(int position = 0) {
        return vesk::ComponentContext::forBlock(chat_.get(), QStringLiteral("t1"), position);
    }

    struct Sound {
        std::shared_ptr<vesk::test::FakeAudio::State> audio;
        int started;
    };

    vesk::test::ScriptedServer server_;
    vesk::TestClock clock_;
    vesk::Clock::Duration origin_{0};
    std::unique_ptr<QTemporaryDir> folder_;
    vesk::test::FakeAudios audios_;
    std::shared_ptr<vesk::test::FakeSpeech> speech_;
    std::map<std::filesystem::path, std::pair<QString, double>> lengths_;
    std::vector<Sound> sounds_;
    std::unique_ptr<vesk::AppModel> app_;
    std::vector<vesk::TurnStart> turns_;
    std::vector<std::shared_ptr<vesk::Channel<vesk::TurnUpdate>>> streams_;
    std::unique_ptr<vesk::ChatModel> chat_;
};
