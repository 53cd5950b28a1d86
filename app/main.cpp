// vesk: the desktop application.
//
//   vesk [vesk:ADDRESS]             start, or hand the address to the running instance and exit
//   vesk --screenshot FILE          also save a picture of the window once it shows (no hand-off)
//   vesk --exit-after-first-paint   print "first-paint" on stdout after the first paint and quit

#include "Theme.h"
#include "components/FocusMark.h"
#include "platform/HandOff.h"
#include "selection/DesktopInput.h"
#include "selection/SelectionWidget.h"
#include "shell/AppRoot.h"
#include "shell/RootWindow.h"
#include "state/AppModel.h"
#include "text/Accessibility.h"

#include "engine/Engine.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace {

struct Options {
    QString address;
    QString screenshot;
    bool exitAfterFirstPaint = false;
};

Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--screenshot" && i + 1 < argc) {
            options.screenshot = QString::fromLocal8Bit(argv[++i]);
        } else if (argument == "--exit-after-first-paint") {
            options.exitAfterFirstPaint = true;
        } else if (argument.rfind("--", 0) == 0) {
            std::cerr << "vesk: unknown option " << argument
                      << " (vesk [vesk:ADDRESS] [--screenshot FILE] [--exit-after-first-paint])\n";
            std::exit(2);
        } else {
            options.address = QString::fromLocal8Bit(argv[i]);
        }
    }
    return options;
}

} // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    // A tool run (screenshot, benchmark) is an instance of its own; a normal start defers to a running one.
    const bool single = options.screenshot.isEmpty() && !options.exitAfterFirstPaint;
    if (single) {
        switch (vesk::HandOff::sendToRunning(options.address)) {
        case vesk::HandOff::Delivery::noInstance:
            break;
        case vesk::HandOff::Delivery::taken:
            return 0;
        case vesk::HandOff::Delivery::refused:
            std::cerr << "vesk: the running Vesk refused the address (it takes only vesk: addresses)\n";
            return 1;
        case vesk::HandOff::Delivery::unanswered:
            std::cerr << "vesk: the running Vesk did not take the hand-off; try again\n";
            return 1;
        }
    }

    vesk::AppConfig config;
    try {
        config = vesk::AppConfig::fromEnvironment();
    } catch (const std::exception& e) {
        std::cerr << "vesk: " << e.what() << "\n";
        return 1;
    }

    // The GUI thread runs Qt's own event loop, not GLib's default main context: libatspi puts its connections
    // to other applications on that context, and only the AT-SPI thread may handle them. Not passed on to
    // the programs Vesk starts.
    qputenv("QT_NO_GLIB", "1");
    QApplication application(argc, argv);
    qunsetenv("QT_NO_GLIB");
    QApplication::setApplicationName(QStringLiteral("vesk"));
    QApplication::setApplicationDisplayName(QStringLiteral("Vesk"));
    QGuiApplication::setDesktopFileName(QStringLiteral("vesk"));
    vesk::Theme::apply(application);
    vesk::FocusMark::follow();

    vesk::SystemClock clock;
    vesk::Accessibility::install(clock);
    auto app = std::make_unique<vesk::AppModel>(config, clock);
    auto parts = std::make_unique<vesk::AppRoot>(*app);
    // Every selection in the application opens the floating widget; presses and Escape elsewhere close it.
    auto* desktop = new vesk::RawDesktopInput(parts->fn(), parts.get());
    app->setSelectionPresenter(std::make_unique<vesk::SelectionWidget>(*app, desktop));
    auto root = std::make_unique<vesk::RootWindow>(*app, *parts);

    vesk::HandOff handOff;
    if (single) {
        if (!handOff.listen())
            std::cerr << "vesk: other instances cannot hand over to this one: "
                      << handOff.errorString().toStdString() << "\n";
        QObject::connect(&handOff, &vesk::HandOff::received, root.get(), [&root](const QUrl& address) {
            root->handleAddress(address);
            root->raise();
            root->activateWindow();
        });
        QObject::connect(&handOff, &vesk::HandOff::raiseRequested, root.get(), [&root] {
            root->raise();
            root->activateWindow();
        });
    }

    QObject::connect(root.get(), &vesk::RootWindow::firstPaint, root.get(), [&] {
        if (options.exitAfterFirstPaint) {
            std::fputs("first-paint\n", stdout);
            std::fflush(stdout);
            QTimer::singleShot(0, &application, &QApplication::quit);
        }
        if (!options.screenshot.isEmpty()) {
            // Let the start-up loads land first.
            QTimer::singleShot(800, root.get(), [&] {
                if (!root->grab().save(options.screenshot))
                    std::cerr << "vesk: could not save the screenshot to " << options.screenshot.toStdString()
                              << "\n";
            });
        }
    });
    root->show();
    if (!options.address.isEmpty())
        root->handleAddress(QUrl(options.address)); // dropped: nothing is pending yet

    const int status = application.exec();
    root.reset(); // drops every receiver, which asks running turns to stop
    if (!vesk::drainTurns(std::chrono::seconds(3)))
        std::cerr << "vesk: tutor turns were still running at exit\n";
    // The selection widget goes before the hold key its desktop input listens to.
    app->setSelectionPresenter(std::make_unique<vesk::SilentSelectionPresenter>());
    parts.reset();
    app.reset();
    return status;
}
