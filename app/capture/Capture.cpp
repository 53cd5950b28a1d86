#include "capture/Capture.h"

#include "Async.h"
#include "platform/AtSpiCalls.h"

#include <QFile>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

#include <vector>

namespace vesk {

namespace {

constexpr int webAreaSearch = 4000;
constexpr int focusSearch = 4000;
constexpr int embedDepth = 16;
constexpr QChar embeddedObject(0xFFFC);

bool isInline(AtspiRole role) {
    switch (role) {
    case ATSPI_ROLE_LINK:
    case ATSPI_ROLE_IMAGE:
    case ATSPI_ROLE_MARK:
    case ATSPI_ROLE_STATIC:
    case ATSPI_ROLE_SUBSCRIPT:
    case ATSPI_ROLE_SUPERSCRIPT:
    case ATSPI_ROLE_CONTENT_DELETION:
    case ATSPI_ROLE_CONTENT_INSERTION:
        return true;
    default:
        return false;
    }
}

// The focused object in `window`: the first focused one with the Text interface, else the first focused.
atspi::Object focusedIn(AtspiAccessible* window, const Deadline& deadline) {
    atspi::Object fallback;
    std::vector<atspi::Object> queue;
    queue.emplace_back(static_cast<AtspiAccessible*>(g_object_ref(window)));
    for (std::size_t next = 0; next < queue.size() && next < focusSearch && deadline.arm(); ++next) {
        AtspiAccessible* object = queue[next].get();
        if (atspi::hasState(object, ATSPI_STATE_FOCUSED)) {
            atspi::Ref<AtspiText> text(atspi_accessible_get_text_iface(object));
            if (text)
                return std::move(queue[next]);
            if (!fallback)
                fallback.reset(static_cast<AtspiAccessible*>(g_object_ref(object)));
        }
        const auto room = focusSearch - static_cast<int>(queue.size());
        for (auto& child : atspi::children(object, deadline, room))
            queue.push_back(std::move(child));
    }
    return fallback;
}

atspi::Object focusedObject(AtSpi& reader, pid_t pid, AtspiAccessible* window, const Deadline& deadline) {
    atspi::Object tracked(static_cast<AtspiAccessible*>(reader.trackedFocus(pid)));
    if (tracked && deadline.arm() && atspi::hasState(tracked.get(), ATSPI_STATE_FOCUSED))
        return tracked;
    if (!window)
        return nullptr;
    return focusedIn(window, deadline);
}

// The walk of one window: what it has collected and how far it may go.
struct Walk {
    const Deadline& deadline;
    WalkLimits limits;
    QString text;
    int visited = 0;
    bool pendingBreak = false;

    bool full() const { return text.size() >= limits.units || visited >= limits.elements || !deadline.arm(); }
    void append(const QString& value, bool block) {
        if (value.isEmpty())
            return;
        if (pendingBreak && !text.isEmpty() && !text.endsWith(QLatin1Char('\n')))
            text += QLatin1Char('\n');
        text += value;
        pendingBreak = block;
    }
    QString finish() {
        if (text.size() > limits.units)
            text.truncate(limits.units);
        return std::move(text);
    }
};

// The object's text with each embedded object's own text where its U+FFFC stands.
void appendText(Walk& walk, const atspi::Address& object, const QString& value, bool block, int depth) {
    if (!value.contains(embeddedObject)) {
        walk.append(value, block);
        return;
    }
    QString run;
    int offset = 0; // in code points, as AT-SPI counts
    for (int i = 0; i < value.size(); ++i, ++offset) {
        const QChar c = value[i];
        if (c.isHighSurrogate() && i + 1 < value.size() && value[i + 1].isLowSurrogate()) {
            run += c;
            run += value[++i];
            continue;
        }
        if (c != embeddedObject) {
            run += c;
            continue;
        }
        walk.append(run, false);
        run.clear();
        if (depth >= embedDepth || walk.full())
            continue;
        const auto embedded = atspi::embeddedAt(object, offset, walk.deadline);
        if (!embedded)
            continue;
        ++walk.visited;
        if (embedded->role == ATSPI_ROLE_PASSWORD_TEXT)
            continue;
        const bool embeddedBlock = !isInline(embedded->role);
        if (embeddedBlock)
            walk.pendingBreak = true;
        if (embedded->text)
            appendText(walk, embedded->address, *embedded->text, embeddedBlock, depth + 1);
    }
    walk.append(run, block);
}

} // namespace

Capture::Capture(std::shared_ptr<AtSpi> atspi, Clock& clock, QObject* parent)
    : QObject(parent), atspi_(std::move(atspi)), clock_(clock) {}

bool Capture::capture(pid_t pid, std::function<void(std::optional<Captured>)> done) {
    if (running_)
        return false;
    running_ = true;
    done_ = std::move(done);
    read(pid, [this, pid](std::optional<Captured> first) {
        const auto started = processStartTime(pid);
        if ((!first || first->text.isEmpty()) && started && !retried_.contains({pid, *started})) {
            // Some toolkits build their accessible tree only once asked: ask once more, a little later.
            retried_.insert({pid, *started});
            retry_ = clock_.after(retryDelay, this, [this, pid] {
                read(pid, [this](std::optional<Captured> second) { finish(std::move(second)); });
            });
            return;
        }
        finish(std::move(first));
    });
    return true;
}

void Capture::read(pid_t pid, std::function<void(std::optional<Captured>)> then) {
    ++reads_;
    AtSpi* reader = atspi_.get();
    reader->post([reader, pid, self = QPointer(this), then = std::move(then)]() mutable {
        auto result = readFocused(*reader, pid, Deadline(deadline));
        async::deliver(self, [then = std::move(then), result = std::move(result)]() mutable {
            then(std::move(result));
        });
    });
}

void Capture::finish(std::optional<Captured> result) {
    retry_.reset();
    running_ = false;
    auto done = std::move(done_);
    done_ = nullptr;
    if (result) {
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (screen)
            result = toScreen(std::move(*result), screen->devicePixelRatio());
    }
    if (done)
        done(std::move(result));
}

std::optional<Captured> Capture::readFocused(AtSpi& reader, pid_t pid, const Deadline& deadline,
                                             ReadTimes* times) {
    atspi::Object app = atspi::application(pid, deadline);
    if (!app)
        return std::nullopt;
    atspi::Object window = atspi::activeWindow(app.get(), deadline);
    atspi::Object focused = focusedObject(reader, pid, window.get(), deadline);
    if (!focused || !deadline.arm() || atspi::role(focused.get()) == ATSPI_ROLE_PASSWORD_TEXT)
        return std::nullopt;
    atspi::Ref<AtspiText> text(atspi_accessible_get_text_iface(focused.get()));
    if (!text)
        return std::nullopt;
    GError* error = nullptr;
    const int selections = atspi_text_get_n_selections(text.get(), &error);
    if (error || selections < 1) {
        g_clear_error(&error);
        return std::nullopt;
    }
    std::unique_ptr<AtspiRange, decltype(&g_free)> range(atspi_text_get_selection(text.get(), 0, &error),
                                                         g_free);
    if (error || !range || range->end_offset <= range->start_offset) {
        g_clear_error(&error);
        return std::nullopt;
    }
    gchar* selected = atspi_text_get_text(text.get(), range->start_offset, range->end_offset, &error);
    if (error || !selected) {
        g_clear_error(&error);
        g_free(selected);
        return std::nullopt;
    }
    Captured captured;
    captured.selection = QString::fromUtf8(selected);
    g_free(selected);
    if (captured.selection.trimmed().isEmpty())
        return std::nullopt;

    captured.bounds = atspi::rect(atspi_text_get_range_extents(
        text.get(), range->start_offset, range->end_offset, ATSPI_COORD_TYPE_SCREEN, nullptr));
    if (window) {
        if (atspi::Ref<AtspiComponent> frame{atspi_accessible_get_component_iface(window.get())};
            frame && deadline.arm())
            captured.window =
                atspi::rect(atspi_component_get_extents(frame.get(), ATSPI_COORD_TYPE_SCREEN, nullptr));
        captured.text = windowText(window.get(), deadline, {}, times);
    }
    captured.start = uniqueStart(captured.text, captured.selection);
    return captured;
}

namespace {

// Visits `object` as the tree walk does; true when its children are to be walked too.
bool visit(Walk& walk, AtspiAccessible* object) {
    const AtspiRole role = atspi::role(object);
    ++walk.visited;
    if (role == ATSPI_ROLE_PASSWORD_TEXT)
        return false;
    if (auto value = atspi::text(object)) {
        appendText(walk, atspi::address(object), *value, !isInline(role), 0);
        return false;
    }
    if (!isInline(role))
        walk.pendingBreak = true;
    return true;
}

// The depth-first walk from `root`, in document order.
void walkTree(Walk& walk, AtspiAccessible* root) {
    if (!visit(walk, root))
        return;
    // Children are asked for one at a time as the walk reaches them, so that a deadline that passes in a
    // long list still leaves the text read so far.
    struct Level {
        atspi::Object parent;
        int next;
        int count;
    };
    std::vector<Level> stack;
    const auto push = [&stack](atspi::Object object) {
        GError* error = nullptr;
        const int count = atspi_accessible_get_child_count(object.get(), &error);
        g_clear_error(&error);
        if (count > 0)
            stack.push_back({std::move(object), 0, count});
    };
    push(atspi::Object(static_cast<AtspiAccessible*>(g_object_ref(root))));
    while (!stack.empty() && !walk.full()) {
        Level& level = stack.back();
        if (level.next >= level.count) {
            stack.pop_back();
            continue;
        }
        GError* error = nullptr;
        atspi::Object child(atspi_accessible_get_child_at_index(level.parent.get(), level.next++, &error));
        g_clear_error(&error);
        if (child && visit(walk, child.get()))
            push(std::move(child));
    }
}

// Visits a node read ahead as `visit` visits a live object.
bool visitNode(Walk& walk, const atspi::Node& node) {
    ++walk.visited;
    if (node.role == ATSPI_ROLE_PASSWORD_TEXT)
        return false;
    if (node.text) {
        appendText(walk, node.address, *node.text, !isInline(node.role), 0);
        return false;
    }
    if (!isInline(node.role))
        walk.pendingBreak = true;
    return true;
}

// The depth-first walk over a tree read ahead, in document order, as `walkTree` goes over the live one.
void walkRead(Walk& walk, const std::vector<atspi::Node>& nodes) {
    if (nodes.empty() || !visitNode(walk, nodes.front()))
        return;
    std::vector<std::pair<std::size_t, std::size_t>> stack{{0, 0}}; // a node and its next child
    while (!stack.empty() && !walk.full()) {
        auto& [parent, next] = stack.back();
        if (next >= nodes[parent].children.size()) {
            stack.pop_back();
            continue;
        }
        const std::size_t child = nodes[parent].children[next++];
        if (visitNode(walk, nodes[child]))
            stack.emplace_back(child, 0);
    }
}

} // namespace

QString Capture::windowText(void* windowObject, const Deadline& deadline, WalkLimits limits,
                            ReadTimes* times) {
    auto* window = static_cast<AtspiAccessible*>(windowObject);
    Walk walk{deadline, limits};
    const auto nodes =
        atspi::readTree(atspi::address(window), limits.elements, ATSPI_ROLE_DOCUMENT_WEB, deadline, times);
    walkRead(walk, nodes);
    return walk.finish();
}

QString Capture::treeText(void* windowObject, const Deadline& deadline, WalkLimits limits) {
    auto* window = static_cast<AtspiAccessible*>(windowObject);
    atspi::Object root = atspi::find(ATSPI_ROLE_DOCUMENT_WEB, window, webAreaSearch, deadline);
    Walk walk{deadline, limits};
    walkTree(walk, root ? root.get() : window);
    return walk.finish();
}

std::optional<int> Capture::uniqueStart(const QString& text, const QString& selection) {
    if (selection.isEmpty())
        return std::nullopt;
    const auto first = text.indexOf(selection);
    if (first < 0 || text.indexOf(selection, first + selection.size()) >= 0)
        return std::nullopt;
    return static_cast<int>(first);
}

Captured Capture::toScreen(Captured captured, qreal pixelRatio) {
    if (pixelRatio <= 0)
        return captured;
    const auto scale = [pixelRatio](const QRectF& r) {
        return QRectF(r.x() / pixelRatio, r.y() / pixelRatio, r.width() / pixelRatio,
                      r.height() / pixelRatio);
    };
    if (captured.bounds)
        captured.bounds = scale(*captured.bounds);
    if (captured.window)
        captured.window = scale(*captured.window);
    return captured;
}

std::optional<unsigned long long> processStartTime(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray line = stat.readAll();
    // The command name may hold spaces and parentheses: fields are counted after its last ')'.
    const auto close = line.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    const auto fields = line.mid(close + 2).split(' ');
    // Field 22 of the line; the first after the name is field 3.
    if (fields.size() < 20)
        return std::nullopt;
    bool ok = false;
    const auto value = fields[19].toULongLong(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

} // namespace vesk
