// The app's state: the async helper, tabs, the application model against vesk-server, the web sign-in end to
// end, letting a view go.

#include <QApplication>
#include <QTest>

#include <memory>

std::unique_ptr<QObject> makeAsyncTest();
std::unique_ptr<QObject> makeTabsTest();
std::unique_ptr<QObject> makeAppModelTest();
std::unique_ptr<QObject> makeSignInTest();
std::unique_ptr<QObject> makeRetireTest();

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    int status = 0;
    for (auto make : {makeAsyncTest, makeTabsTest, makeAppModelTest, makeSignInTest, makeRetireTest}) {
        auto test = make();
        status |= QTest::qExec(test.get(), argc, argv);
    }
    return status;
}
