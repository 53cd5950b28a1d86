#pragma once

// A QtTest program with several test classes, each in its own file: every file registers its class with
// VESK_TEST_CLASS(Type), and the program's main() runs them all in the order of registration.

#include <QObject>
#include <QTest>

#include <functional>
#include <memory>
#include <vector>

namespace vesk::test {

inline std::vector<std::function<std::unique_ptr<QObject>()>>& testClasses() {
    static std::vector<std::function<std::unique_ptr<QObject>()>> classes;
    return classes;
}

inline int runTestClasses(int argc, char** argv) {
    int status = 0;
    for (const auto& make : testClasses()) {
        const auto tests = make();
        status |= QTest::qExec(tests.get(), argc, argv);
    }
    return status;
}

} // namespace vesk::test

#define VESK_TEST_CLASS(Type)                                                                                \
    static const bool registered##Type = [] {                                                                \
        vesk::test::testClasses().push_back([] { return std::make_unique<Type>(); });                        \
        return true;                                                                                         \
    }();
