#pragma once

#include <QObject>

#include <memory>

namespace vesk {
class VeskAPI;
namespace test {
class LocalService;
}
} // namespace vesk

class SpeechServiceTest final : public QObject {
    Q_OBJECT
public:
    SpeechServiceTest();
    ~SpeechServiceTest() override;

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void missingFileIsRefused();
    void audioFromTheModule();
    void playsAndHighlightsWords();
    void nextItemSpeaksAndStartsNoTurn();

private:
    std::unique_ptr<vesk::test::LocalService> service_;
    std::shared_ptr<const vesk::VeskAPI> api_;
};
