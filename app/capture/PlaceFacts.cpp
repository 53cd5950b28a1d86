#include "capture/PlaceFacts.h"

#include "Async.h"
#include "platform/AtSpiCalls.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QUrl>

#include <deque>

namespace vesk {

namespace {

constexpr int webAreaSearch = 400;
constexpr int toolbarSearch = 200;
constexpr int toolbarEntries = 300;

QString flatpakId(pid_t pid) {
    QFile cgroup(QStringLiteral("/proc/%1/cgroup").arg(pid));
    if (!cgroup.open(QIODevice::ReadOnly))
        return {};
    const QString text = QString::fromUtf8(cgroup.readAll());
    static const QRegularExpression scope(QStringLiteral("app-flatpak-([A-Za-z0-9_.]+)-\\d+\\.scope"));
    const auto match = scope.match(text);
    return match.hasMatch() ? match.captured(1) : QString();
}

QString programName(const QString& exec) {
    QStringList words = exec.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    while (!words.isEmpty() &&
           (words.front() == QLatin1String("env") || words.front().contains(QLatin1Char('='))))
        words.pop_front();
    if (words.isEmpty())
        return {};
    QString program = words.front();
    program.remove(QLatin1Char('"'));
    return QFileInfo(program).fileName();
}

} // namespace

DesktopEntries DesktopEntries::load() {
    DesktopEntries result;
    std::set<QString> seen;
    for (const QString& data : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
        const QString root = data + QStringLiteral("/applications");
        QDirIterator files(root, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            QString id = QDir(root).relativeFilePath(path);
            id.chop(8);
            id.replace(QLatin1Char('/'), QLatin1Char('-'));
            // The first folder that holds an id hides the later ones.
            if (!seen.insert(id).second)
                continue;
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
                continue;
            Entry entry{id, {}, {}};
            bool inEntry = false, hidden = false, browser = false;
            while (!file.atEnd()) {
                const QString line = QString::fromUtf8(file.readLine()).trimmed();
                if (line.startsWith(QLatin1Char('['))) {
                    inEntry = line == QLatin1String("[Desktop Entry]");
                    continue;
                }
                const auto equals = line.indexOf(QLatin1Char('='));
                if (!inEntry || equals < 0)
                    continue;
                const QString key = line.left(equals).trimmed();
                const QString value = line.mid(equals + 1).trimmed();
                if (key == QLatin1String("StartupWMClass"))
                    entry.wmClass = value;
                else if (key == QLatin1String("Exec"))
                    entry.program = programName(value);
                else if (key == QLatin1String("Hidden"))
                    hidden = value == QLatin1String("true");
                else if (key == QLatin1String("MimeType"))
                    browser = value.split(QLatin1Char(';')).contains(QLatin1String("x-scheme-handler/https"));
            }
            if (hidden)
                continue;
            if (browser)
                result.browsers_.insert(id);
            result.entries_.push_back(std::move(entry));
        }
    }
    return result;
}

QString DesktopEntries::applicationId(const WindowFacts& window) const {
    if (!window.gtkApplicationId.isEmpty())
        return window.gtkApplicationId;
    if (window.pid > 0) {
        if (QString flatpak = flatpakId(window.pid); !flatpak.isEmpty())
            return flatpak;
    }
    if (!window.wmClass.isEmpty()) {
        for (const auto& entry : entries_)
            if (entry.wmClass.compare(window.wmClass, Qt::CaseInsensitive) == 0)
                return entry.id;
    }
    if (window.pid > 0) {
        const QString program = QFileInfo(QStringLiteral("/proc/%1/exe").arg(window.pid)).symLinkTarget();
        const QString name = QFileInfo(program).fileName();
        if (!name.isEmpty())
            for (const auto& entry : entries_)
                if (entry.program == name)
                    return entry.id;
    }
    return window.wmClass.toLower();
}

const std::vector<ChatRule>& ChatRule::all() {
    static const std::vector<ChatRule> rules{
        {QStringLiteral("slack"),
         QRegularExpression(
             QStringLiteral("^(?:[*!] )?(.+?)(?: \\([^()]*\\))? - (.+?)(?: - [^-]*\\d[^-]*)? - Slack$"),
             QRegularExpression::UseUnicodePropertiesOption),
         QStringLiteral("$1 · $2")},
    };
    return rules;
}

const ChatRule* ChatRule::forApp(const QString& applicationId) {
    for (const auto& rule : all())
        if (rule.app == applicationId)
            return &rule;
    return nullptr;
}

std::optional<QString> ChatRule::chatName(const QString& title) const {
    if (!pattern.isValid())
        return std::nullopt;
    const auto match = pattern.match(title);
    if (!match.hasMatch())
        return std::nullopt;
    QString name = expandGroups(match, replacement);
    return name.isEmpty() ? std::nullopt : std::optional(name);
}

QString expandGroups(const QRegularExpressionMatch& match, const QString& replacement) {
    const int groups = match.regularExpression().captureCount();
    QString result;
    for (qsizetype i = 0; i < replacement.size(); ++i) {
        const QChar c = replacement[i];
        if (c == QLatin1Char('\\') && i + 1 < replacement.size()) {
            result += replacement[++i];
            continue;
        }
        if (c != QLatin1Char('$') || i + 1 >= replacement.size() || !replacement[i + 1].isDigit()) {
            result += c;
            continue;
        }
        // The longest run of digits that still names a group.
        int group = replacement[++i].digitValue();
        while (i + 1 < replacement.size() && replacement[i + 1].isDigit() &&
               group * 10 + replacement[i + 1].digitValue() <= groups)
            group = group * 10 + replacement[++i].digitValue();
        if (group <= groups)
            result += match.captured(group);
    }
    return result;
}

std::optional<QString> addressFieldURL(const QString& value) {
    qsizetype from = 0, to = value.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (from < to && blank(value[from]))
        ++from;
    while (to > from && blank(value[to - 1]))
        --to;
    QString address = value.mid(from, to - from);
    if (address.isEmpty() || address.contains(QLatin1Char(' ')))
        return std::nullopt;
    if (!address.startsWith(QLatin1String("http://")) && !address.startsWith(QLatin1String("https://")))
        address.prepend(QLatin1String("https://"));
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || !url.host(QUrl::FullyEncoded).contains(QLatin1Char('.')))
        return std::nullopt;
    return address;
}

PlaceFactsReader::PlaceFactsReader(std::shared_ptr<AtSpi> atspi,
                                   std::shared_ptr<const DesktopEntries> entries,
                                   std::chrono::milliseconds budget, QObject* parent)
    : QObject(parent), atspi_(std::move(atspi)), entries_(std::move(entries)), budget_(budget) {}

void PlaceFactsReader::read(pid_t pid, std::function<void(std::optional<PlaceFacts>)> done) {
    atspi_->post([pid, entries = entries_, budget = budget_, self = QPointer(this),
                  done = std::move(done)]() mutable {
        std::optional<PlaceFacts> facts;
        if (const auto window = windowOfProcess(pid)) {
            const QString id = entries->applicationId(*window);
            facts = gatherFacts(pid, id, entries->isBrowser(id), Deadline(budget));
        }
        async::deliver(self, [done = std::move(done), facts = std::move(facts)]() mutable {
            if (done)
                done(std::move(facts));
        });
    });
}

std::optional<PlaceFacts> PlaceFactsReader::gatherFacts(pid_t pid, const QString& applicationId, bool browser,
                                                        const Deadline& deadline) {
    const auto window = windowOfProcess(pid);
    if (!window)
        return std::nullopt;
    PlaceFacts facts;
    facts.app = applicationId.toStdString();
    facts.title = window->title.toStdString();
    if (browser) {
        if (auto address = browserAddress(pid, deadline))
            facts.url = address->toStdString();
    }
    if (const ChatRule* rule = ChatRule::forApp(applicationId)) {
        if (auto chat = rule->chatName(window->title))
            facts.chat = chat->toStdString();
    }
    return facts;
}

std::optional<QString> PlaceFactsReader::browserAddress(pid_t pid, const Deadline& deadline) {
    atspi::Object app = atspi::application(pid, deadline);
    atspi::Object window = app ? atspi::activeWindow(app.get(), deadline) : nullptr;
    if (!window)
        return std::nullopt;
    if (atspi::Object page = atspi::find(ATSPI_ROLE_DOCUMENT_WEB, window.get(), webAreaSearch, deadline)) {
        atspi::Ref<AtspiDocument> document(atspi_accessible_get_document_iface(page.get()));
        gchar* value = document && deadline.arm() ? atspi_document_get_document_attribute_value(
                                                        document.get(), const_cast<gchar*>("DocURL"), nullptr)
                                                  : nullptr;
        const QUrl url(QString::fromUtf8(value ? value : ""));
        g_free(value);
        if (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
            return url.toString(QUrl::FullyEncoded);
    }
    atspi::Object toolbar = atspi::find(ATSPI_ROLE_TOOL_BAR, window.get(), toolbarSearch, deadline);
    if (!toolbar)
        return std::nullopt;
    std::deque<atspi::Object> queue;
    queue.push_back(std::move(toolbar));
    for (int examined = 0; !queue.empty() && examined < toolbarEntries && deadline.arm(); ++examined) {
        atspi::Object next = std::move(queue.front());
        queue.pop_front();
        const AtspiRole role = atspi::role(next.get());
        const bool entry = role == ATSPI_ROLE_ENTRY ||
                           (role == ATSPI_ROLE_TEXT && atspi::hasState(next.get(), ATSPI_STATE_SINGLE_LINE));
        if (entry) {
            if (auto value = atspi::text(next.get()))
                if (auto address = addressFieldURL(*value))
                    return address;
            continue;
        }
        for (auto& child : atspi::children(next.get(), deadline))
            queue.push_back(std::move(child));
    }
    return std::nullopt;
}

} // namespace vesk
