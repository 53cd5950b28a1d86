// The chat: its model with a scripted engine and against vesk-server, card references, and the panel
// against vesk-server.

#include "Theme.h"

#include <QApplication>
#include <QTest>

#include <memory>

std::unique_ptr<QObject> makeChatModelTest();
std::unique_ptr<QObject> makeCardRefsTest();
std::unique_ptr<QObject> makeChatRoadTest();

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    vesk::Theme::apply(application);
    int status = 0;
    for (auto make : {makeChatModelTest, makeCardRefsTest, makeChatRoadTest}) {
        auto test = make();
        status |= QTest::qExec(test.get(), argc, argv);
    }
    return status;
}
