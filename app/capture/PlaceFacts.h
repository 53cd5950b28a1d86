#pragma once

// Where the learner is in another application: its id, its window's title, the address a browser shows and
// the conversation open in a chat application. Window facts come from EWMH, the address from AT-SPI.

#include "platform/AtSpi.h"
#include "platform/FrontWindow.h"

#include "service/Place.h"

#include <QObject>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <sys/types.h>

namespace vesk {

// The installed applications' desktop entries: one application id for every use, and which are browsers.
class DesktopEntries {
public:
    // Reads $XDG_DATA_HOME and $XDG_DATA_DIRS.
    static DesktopEntries load();

    // The desktop id without ".desktop": from _GTK_APPLICATION_ID, a flatpak id, a desktop entry's
    // StartupWMClass or Exec, else the lower-cased WM_CLASS.
    QString applicationId(const WindowFacts& window) const;
    // Handles https addresses.
    bool isBrowser(const QString& applicationId) const { return browsers_.contains(applicationId); }

private:
    struct Entry {
        QString id;
        QString wmClass;
        QString program;
    };
    std::vector<Entry> entries_;
    std::set<QString> browsers_;
};

// How a chat application shows its open conversation: its window title matched and rewritten.
struct ChatRule {
    QString app;
    QRegularExpression pattern;
    QString replacement;

    static const std::vector<ChatRule>& all();
    static const ChatRule* forApp(const QString& applicationId);
    std::optional<QString> chatName(const QString& title) const;
};

// `replacement` with "$1", "$2"… replaced by the match's groups ("\$" for a dollar sign).
QString expandGroups(const QRegularExpressionMatch& match, const QString& replacement);
// A browser's address field value as an address: "https://" added when it has no scheme; nothing when
// it is empty, holds a space or its host has no dot.
std::optional<QString> addressFieldURL(const QString& value);

class PlaceFactsReader final : public QObject {
    Q_OBJECT
public:
    // What one read may take in all.
    static constexpr std::chrono::milliseconds deadline{2500};

    PlaceFactsReader(std::shared_ptr<AtSpi> atspi, std::shared_ptr<const DesktopEntries> entries,
                     std::chrono::milliseconds budget = deadline, QObject* parent = nullptr);

    // Reads the facts of process `pid` off the GUI thread; `done` gets them, or nothing, on the GUI thread.
    void read(pid_t pid, std::function<void(std::optional<PlaceFacts>)> done);

    // On the AT-SPI thread; nothing when the process has no window.
    static std::optional<PlaceFacts> gatherFacts(pid_t pid, const QString& applicationId, bool browser,
                                                 const Deadline& deadline);
    // A browser window's address: the document's DocURL, else its toolbar's first address entry.
    static std::optional<QString> browserAddress(pid_t pid, const Deadline& deadline);

private:
    std::shared_ptr<AtSpi> atspi_;
    std::shared_ptr<const DesktopEntries> entries_;
    std::chrono::milliseconds budget_;
};

} // namespace vesk
