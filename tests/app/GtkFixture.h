#pragma once

// The fixture programs of the tests on an X11 session (capture-x11.sh).

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTest>

#include <sys/types.h>

namespace vesk::test {

// A fixture process that prints "ready" once its window is shown and answers each command with "done".
class Fixture {
public:
    Fixture(const QString& program, const QStringList& arguments, const QProcessEnvironment& extra = {}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString& key : extra.keys())
            env.insert(key, extra.value(key));
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(program, arguments);
        ok_ = process_.waitForStarted(10000) && expect("ready");
    }
    static Fixture gtk(const QStringList& arguments) {
        return Fixture(QStringLiteral("/usr/bin/python3"),
                       QStringList{QStringLiteral(VESK_TEST_DATA "/capture/gtk-fixture.py")} + arguments);
    }
    ~Fixture() {
        process_.kill();
        process_.waitForFinished(5000);
    }
    Fixture(Fixture&&) = delete;

    bool ok() const { return ok_; }
    pid_t pid() const { return static_cast<pid_t>(process_.processId()); }
    // Sends one command and waits for its answer.
    bool send(const QString& command, const char* answer = "done") {
        process_.write((command + QLatin1Char('\n')).toUtf8());
        return expect(answer);
    }

private:
    bool expect(const char* line) {
        for (int i = 0; i < 200; ++i) {
            while (process_.canReadLine())
                if (process_.readLine().trimmed() == line)
                    return true;
            process_.waitForReadyRead(100);
        }
        return false;
    }

    QProcess process_;
    bool ok_ = false;
};

inline void xdotool(const QStringList& arguments) {
    QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), arguments), 0);
}

} // namespace vesk::test
