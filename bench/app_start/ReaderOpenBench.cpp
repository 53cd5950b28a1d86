// Opens a material of 400 passages (200,000 characters) in the reader with its chat attached, at 1280 × 800,
// and reports the time from the material's arrival (its chat made and its history loaded) to the reader's
// first paint and to the passages near the viewport built, and the process's peak resident memory.
//
//   build/bench/app_start/reader_open [runs]

#include "Clock.h"
#include "InSession.h"
#include "LongMaterial.h"
#include "Theme.h"
#include "chat/ChatWindow.h"
#include "reader/MaterialView.h"
#include "reader/ReaderView.h"
#include "shell/AppRoot.h"
#include "state/AppModel.h"

#include "models/Keychain.h"
#include "service/VeskAPI.h"
#include "support/LocalService.h"

#include <QApplication>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Waits for the first paint inside a reader after the reader's chat is recorded, then for the reader to
// have built the passages near the viewport.
class FirstPaint final : public QObject {
public:
    std::optional<Clock::time_point> arrived;
    std::optional<Clock::time_point> painted;
    std::optional<Clock::time_point> built;

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (arrived && !seen_ && event->type() == QEvent::Paint) {
            for (auto* widget = qobject_cast<QWidget*>(object); widget; widget = widget->parentWidget())
                if (auto* reader = qobject_cast<vesk::ReaderView*>(widget)) {
                    seen_ = true;
                    // The paint of the whole window ends before the next turn of the loop.
                    QTimer::singleShot(0, this, [this, reader = QPointer(reader)] {
                        painted = Clock::now();
                        waitForText(reader);
                    });
                    break;
                }
        }
        return false;
    }

private:
    void waitForText(QPointer<vesk::ReaderView> reader) {
        if (reader && reader->building()) {
            QTimer::singleShot(1, this, [this, reader] { waitForText(reader); });
            return;
        }
        built = Clock::now();
        QApplication::exit(reader ? 0 : 1);
    }

    bool seen_ = false;
};

struct Opened {
    double painted = 0; // ms after the material arrived
    double built = 0;
};

Opened openOnce(vesk::AppModel& app, vesk::AppRoot& parts, const QString& id) {
    FirstPaint probe;
    QApplication::instance()->installEventFilter(&probe);
    auto connection =
        QObject::connect(&parts.chats().state(), &vesk::ChatWindowState::readerChanged, &probe, [&] {
            if (parts.chats().state().reader() && !probe.arrived)
                probe.arrived = Clock::now();
        });
    QWidget window;
    window.setObjectName(QStringLiteral("mainBench"));
    auto* box = new QVBoxLayout(&window);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(new vesk::MaterialView(app, parts.chats(), id));
    window.resize(1280, 800);
    window.show();
    QTimer::singleShot(60000, [] { QApplication::exit(1); });
    if (QApplication::exec() != 0 || !probe.painted)
        throw std::runtime_error("the reader did not paint within a minute");
    QObject::disconnect(connection);
    QApplication::instance()->removeEventFilter(&probe);
    const auto since = [&](Clock::time_point at) {
        return std::chrono::duration<double, std::milli>(at - *probe.arrived).count();
    };
    return {since(*probe.painted), since(*probe.built)};
}

void report(const char* what, const std::vector<double>& values) {
    std::vector<double> sorted = values;
    std::sort(sorted.begin(), sorted.end());
    std::printf("%s, ms: first %6.1f  p50 %6.1f  max %6.1f  (runs %zu)\n", what, values.front(),
                sorted[sorted.size() / 2], sorted.back(), values.size());
}

} // namespace

int main(int argc, char** argv) {
    if (!vesk::bench::enterSession(argc, argv))
        return 1;
    const int runs = argc > 1 ? std::atoi(argv[1]) : 10;
    vesk::test::LocalService service(VESK_SERVER_PATH);
    const std::string token = service.mintToken("ada");
    vesk::VeskAPI api(service.apiBase(), [token] { return token; });
    const vesk::MaterialNew big = vesk::bench::longMaterial();
    const vesk::Material made = api.createMaterial(big);
    vesk::Keychain::write("session-token", token);

    QApplication application(argc, argv);
    vesk::Theme::apply(application);
    QTemporaryDir folder;
    vesk::AppConfig config;
    config.site = QUrl(QString::fromStdString(service.url()));
    config.apiBase = QUrl(QString::fromStdString(service.apiBase()));
    config.defaultsFile = QDir(folder.path()).filePath(QStringLiteral("defaults.json")).toStdString();
    vesk::SystemClock clock;
    vesk::AppModel app(config, clock);
    vesk::AppRoot parts(app);

    std::vector<double> paint, built;
    for (int i = 0; i < runs; ++i) {
        const Opened opened = openOnce(app, parts, QString::fromStdString(made.id));
        paint.push_back(opened.painted);
        built.push_back(opened.built);
        parts.chats().close();
        QApplication::processEvents();
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("reader of %zu passages (%zu characters) with its chat, 1280 x 800, under %s\n",
                made.passages.size(), static_cast<std::size_t>(QString::fromStdString(big.pages.front()).size()),
                std::getenv("DISPLAY") ? "Xvfb" : "the offscreen platform");
    report("first paint after the material arrived", paint);
    report("passages near the viewport built after the material arrived", built);
    std::printf("peak RSS MiB: %5.1f\n", usage.ru_maxrss / 1024.0);
    return 0;
}
