#include "chat/ChatWindow.h"

#include "Retire.h"
#include "UserDefaults.h"
#include "chat/ChatView.h"
#include "chat/ChatWindowView.h"
#include "chat/Composer.h"
#include "state/AppModel.h"

#include "harness/ChatSubject.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace vesk {

namespace {

constexpr auto attachedKey = "chatAttached";
constexpr auto frameKey = "chatFrame";

std::optional<QRect> screenBounds(const QWidget* window) {
    if (window && window->screen())
        return window->screen()->availableGeometry();
    if (auto* screen = QGuiApplication::primaryScreen())
        return screen->availableGeometry();
    return std::nullopt;
}

void activate(QWidget* window) {
    if (!window)
        return;
    window->raise();
    window->activateWindow();
}

} // namespace

std::optional<QString> materialOf(const ChatModel* chat) {
    if (!chat)
        return std::nullopt;
    if (const auto* material = std::get_if<Material>(&chat->subject()))
        return QString::fromStdString(material->id);
    return std::nullopt;
}

void ChatWindowState::setChat(ChatModel* chat) {
    if (chat_ == chat)
        return;
    chat_ = chat;
    Q_EMIT chatChanged();
}

void ChatWindowState::setReader(ChatModel* reader) {
    if (reader_ == reader)
        return;
    reader_ = reader;
    Q_EMIT readerChanged();
}

void ChatWindowState::setAttached(bool attached) {
    if (attached_ == attached)
        return;
    attached_ = attached;
    Q_EMIT attachedChanged();
}

void ChatWindowState::setFailure(std::optional<QString> failure) {
    if (failure_ == failure)
        return;
    failure_ = std::move(failure);
    Q_EMIT failureChanged();
}

void ChatWindowState::setListing(bool listing) {
    if (listing_ == listing)
        return;
    listing_ = listing;
    Q_EMIT listingChanged();
}

bool ChatWindowState::showsReaderChat() const {
    return attached_ && reader_ && chat_ == reader_;
}

QString ChatWindowState::title() const {
    if (chat_)
        if (const auto* material = std::get_if<Material>(&chat_->subject()))
            return QString::fromStdString(material->title);
    return QStringLiteral("Chat");
}

std::optional<QString> ChatWindowState::chatMaterial() const {
    return materialOf(chat_);
}

ChatWindow::ChatWindow(AppModel& app, QObject* parent) : QObject(parent), app_(app) {
    state_.setAttached(app_.defaults().boolean(attachedKey).value_or(true));
    connect(&state_, &ChatWindowState::readerChanged, this, &ChatWindow::releaseUnused);
}

ChatWindow::~ChatWindow() {
    delete panel_;
}

void ChatWindow::close() {
    hidePanel();
    state_.setChat(nullptr);
    state_.setReader(nullptr);
    state_.setFailure(std::nullopt);
    state_.setListing(false);
    opening_.reset();
    kept_.clear();
    // Requests in flight belong to the session that ends: they make nothing and return nothing.
    auto inFlight = std::move(inFlight_);
    inFlight_.clear();
    for (auto& [id, request] : inFlight) {
        request->stop.request_stop();
        for (auto& caller : request->callers)
            if (caller)
                caller(nullptr);
    }
    releaseUnused();
}

void ChatWindow::showPanel(bool floating) {
    floating_ = floating;
    if (floating || !state_.showsReaderChat()) {
        ChatPanel& panel = panel_ ? *panel_ : makePanel();
        panel.setFloats(floating);
        panel.orderFront();
    } else if (panel_) {
        hidePanel();
    }
}

void ChatWindow::setFloating(bool floating) {
    floating_ = floating;
    if (!panel_)
        return;
    if (floating || !state_.showsReaderChat())
        panel_->setFloats(floating);
    else
        hidePanel();
}

void ChatWindow::hidePanel() {
    if (!panel_)
        return;
    if (frameSave_) {
        frameSave_.reset();
        saveFrame();
    }
    panel_->hide();
    QMetaObject::invokeMethod(
        this, [this, panel = QPointer<ChatPanel>(panel_)] { releasePanelIfHidden(panel); },
        Qt::QueuedConnection);
}

void ChatWindow::releasePanelIfHidden(ChatPanel* panel) {
    if (!panel || panel_ != panel || panel->isVisible())
        return;
    panel_ = nullptr;
    retired_.retire(panel);
}

ChatPanel& ChatWindow::makePanel() {
    retired_.retire(std::exchange(panel_, nullptr));
    auto* panel = new ChatPanel(
        app_, state_,
        [self = QPointer(this)](const QString& id) {
            if (self)
                self->pick(id);
        },
        [self = QPointer(this)] {
            if (self)
                self->attach();
        },
        [self = QPointer(this)](bool takeKeyboard) {
            if (self)
                self->detach(takeKeyboard);
        });
    panel->setWindowTitle(state_.title());
    restoreFrame(*panel);
    // Moves and resizes come in bursts: the frame is written once they pause.
    connect(panel, &ChatPanel::frameChanged, this, [this] {
        frameSave_ = app_.clock().after(std::chrono::milliseconds(300), this, [this] {
            frameSave_.reset();
            saveFrame();
        });
    });
    panel_ = panel;
    return *panel;
}

void ChatWindow::restoreFrame(ChatPanel& panel) {
    if (auto saved = app_.defaults().value(frameKey); saved && saved->isObject()) {
        const auto* frame = saved->objectValue();
        auto number = [&](const char* key) -> std::optional<int> {
            const auto* value = frame->find(key);
            return value && value->numberValue() ? std::optional(static_cast<int>(*value->numberValue()))
                                                 : std::nullopt;
        };
        const auto x = number("x"), y = number("y"), width = number("width"), height = number("height");
        if (x && y && width && height) {
            const QRect rect(*x, *y, std::max(*width, panelMinimum.width()),
                             std::max(*height, panelMinimum.height()));
            // A frame left on a screen that is gone is not restored.
            for (auto* screen : QGuiApplication::screens())
                if (screen->availableGeometry().intersects(rect)) {
                    panel.setGeometry(rect);
                    return;
                }
        }
    }
    panel.setGeometry(initialPanelFrame({panelWidth, panelHeight}));
}

void ChatWindow::saveFrame() {
    if (!panel_)
        return;
    const QRect frame = panel_->geometry();
    app_.defaults().set(frameKey,
                        JSONValue(JSONValue::Object{{"x", JSONValue(double(frame.x()))},
                                                    {"y", JSONValue(double(frame.y()))},
                                                    {"width", JSONValue(double(frame.width()))},
                                                    {"height", JSONValue(double(frame.height()))}}));
}

void ChatWindow::showChat(ChatModel& chat) {
    if (state_.chat() != &chat)
        switchTo(chat);
    state_.setListing(false);
    showPanel(floating_);
}

void ChatWindow::switchTo(ChatModel& chat) {
    state_.setChat(&chat);
    state_.setFailure(std::nullopt);
    state_.setListing(false);
    if (panel_)
        panel_->setWindowTitle(state_.title());
    if (switched_)
        switched_();
    releaseUnused();
}

void ChatWindow::attach() {
    if (state_.attached())
        return;
    state_.setAttached(true);
    app_.defaults().set(attachedKey, JSONValue(true));
    auto material = materialOf(state_.chat());
    if (!material)
        material = materialOf(state_.reader());
    if (!material)
        return;
    widenMainWindow(1280);
    if (state_.showsReaderChat()) {
        if (!floating_)
            hidePanel();
        return;
    }
    hidePanel();
    app_.tabs().open(*material);
    activate(mainWindow());
}

void ChatWindow::detach(bool takeKeyboard) {
    if (!state_.attached())
        return;
    state_.setAttached(false);
    app_.defaults().set(attachedKey, JSONValue(false));
    if (auto* reader = state_.reader()) {
        if (state_.chat() != reader)
            switchTo(*reader);
        if (auto* main = mainWindow(); main && main->width() > 880)
            main->setGeometry(QRect(main->geometry().topLeft(), QSize(880, main->height())));
    }
    showPanel(floating_);
    // Shown without activation; detached from the keyboard, the keyboard goes with the chat as a click into
    // the panel would take it: to the composer unless something in the panel has it already.
    if (!takeKeyboard || !panel_ || !panel_->isVisible())
        return;
    if (!panel_->focusWidget())
        if (ChatView* chat = panel_->view()->chatView())
            chat->composer()->field()->setFocus(Qt::OtherFocusReason);
    activate(panel_);
}

ChatModel* ChatWindow::existing(const QString& id) const {
    for (ChatModel* chat : {state_.chat(), state_.reader()})
        if (materialOf(chat) == id)
            return chat;
    if (auto found = kept_.find(id); found != kept_.end() && found->second)
        return found->second;
    return nullptr;
}

void ChatWindow::keep(ChatModel& chat, const QString& id) {
    const auto& tabs = app_.tabs().items();
    if (std::any_of(tabs.begin(), tabs.end(), [&](const Tab& tab) { return tab.material == id; }))
        kept_[id] = &chat;
}

void ChatWindow::openMaterial(const QString& id, bool refresh, std::function<void(ChatModel*)> done) {
    opening_ = id;
    if (ChatModel* chat = existing(id)) {
        if (state_.chat() != chat)
            switchTo(*chat);
        keep(*chat, id);
        if (refresh)
            refreshChat(*chat, std::move(done));
        else if (done)
            done(chat);
        return;
    }
    if (auto running = inFlight_.find(id); running != inFlight_.end()) {
        running->second->callers.push_back(std::move(done));
        return;
    }
    auto request = std::make_shared<Opening>();
    request->callers.push_back(std::move(done));
    inFlight_[id] = request;
    async::start(
        this, request->stop.get_token(), {},
        [api = app_.api(), material = id.toStdString()](std::stop_token stop) {
            return api->fetchMaterial(material, stop);
        },
        [this, id, request](Material material) {
            if (current(id, request))
                fetched(id, std::move(material));
        },
        [this, id, request](std::exception_ptr error) {
            if (current(id, request))
                fetchFailed(id, error);
        });
}

bool ChatWindow::current(const QString& id, const std::shared_ptr<Opening>& request) const {
    const auto found = inFlight_.find(id);
    return found != inFlight_.end() && found->second == request;
}

void ChatWindow::refreshChat(ChatModel& chat, std::function<void(ChatModel*)> done) {
    async::start(
        this, {}, {},
        [api = app_.api(), material = materialOf(&chat)->toStdString()](std::stop_token stop) {
            return api->fetchMaterial(material, stop);
        },
        [chat = QPointer(&chat), done](Material material) {
            if (chat)
                chat->setSubject(std::move(material));
            if (done)
                done(chat);
        },
        [this, chat = QPointer(&chat), done](std::exception_ptr error) {
            state_.setFailure(QString::fromStdString(learnerMessage(error)));
            if (done)
                done(chat);
        });
}

void ChatWindow::fetched(const QString& id, Material material) {
    // Another caller may have found or made this material's chat while the fetch ran.
    ChatModel* chat = existing(id);
    const bool made = !chat;
    if (made) {
        chat = new ChatModel(ChatSubject(std::move(material)), app_);
        made_.emplace_back(chat);
    }
    // A request overtaken by a later one keeps its chat but leaves the panel to the later one.
    if (opening_ == id && state_.chat() != chat)
        switchTo(*chat);
    keep(*chat, id);
    if (!made) {
        finishOpening(id, chat);
        return;
    }
    chat->load([this, id, chat = QPointer(chat)] { finishOpening(id, chat); });
}

void ChatWindow::fetchFailed(const QString& id, std::exception_ptr error) {
    state_.setFailure(QString::fromStdString(learnerMessage(error)));
    try {
        std::rethrow_exception(error);
    } catch (const APIError& failure) {
        if (failure.status == 404) {
            app_.tabs().close(Tab::of(id));
            kept_.erase(id);
        }
    } catch (...) {
    }
    finishOpening(id, nullptr);
}

void ChatWindow::finishOpening(const QString& id, ChatModel* chat) {
    auto request = inFlight_.find(id);
    if (request == inFlight_.end())
        return;
    const auto callers = std::move(request->second->callers);
    inFlight_.erase(request);
    for (const auto& caller : callers)
        if (caller)
            caller(chat);
    releaseUnused();
}

void ChatWindow::pick(const QString& id) {
    state_.setListing(false);
    app_.tabs().open(id);
    openMaterial(id, false, [app = &app_](ChatModel* chat) {
        if (chat)
            app->startFirstTurnIfNeeded(*chat);
    });
}

void ChatWindow::releaseUnused() {
    std::erase_if(made_, [this](const QPointer<ChatModel>& chat) {
        if (!chat)
            return true;
        if (chat == state_.chat() || chat == state_.reader())
            return false;
        for (const auto& [id, kept] : kept_)
            if (kept == chat)
                return false;
        // A chat still opening is handed to its callers first.
        if (auto material = materialOf(chat); material && inFlight_.contains(*material))
            return false;
        chat->release();
        return true;
    });
}

QWidget* ChatWindow::mainWindow() {
    for (auto* widget : QApplication::topLevelWidgets())
        if (widget->objectName().startsWith(QLatin1String("main")) && widget->isVisible())
            return widget;
    return nullptr;
}

QRect ChatWindow::initialPanelFrame(QSize size, std::optional<QRect> anchor, std::optional<QRect> bounds) {
    const int w = size.width(), h = size.height();
    const QRect a = anchor.value_or(QRect(0, 0, w, h));
    const QRect b = bounds.value_or(a);
    // Edges as x + width and y + height, not QRect's inclusive right() and bottom().
    const int boundsRight = b.x() + b.width(), boundsBottom = b.y() + b.height();
    int x = a.x() + a.width() + 8;
    if (boundsRight < x + w)
        x = a.x() - w - 8;
    x = std::min(std::max(x, b.x()), boundsRight - w);
    int y = a.y();
    y = std::max(std::min(y, boundsBottom - h), b.y());
    return {x, y, w, h};
}

QRect ChatWindow::initialPanelFrame(QSize size) {
    QWidget* main = mainWindow();
    std::optional<QRect> anchor;
    if (main)
        anchor = main->geometry();
    else if (auto* screen = QGuiApplication::primaryScreen())
        anchor = screen->availableGeometry();
    std::optional<QRect> bounds = screenBounds(main);
    return initialPanelFrame(size, anchor, bounds);
}

std::optional<QRect> ChatWindow::widened(const QRect& window, int target, const QRect& bounds) {
    if (window.width() >= target)
        return std::nullopt;
    const int width = std::min(target, bounds.width());
    int x = std::min(window.x(), bounds.x() + bounds.width() - width);
    x = std::max(x, bounds.x());
    return QRect(x, window.y(), width, window.height());
}

void ChatWindow::widenMainWindow(int target) {
    QWidget* main = mainWindow();
    if (!main)
        return;
    const QRect bounds = screenBounds(main).value_or(main->geometry());
    if (auto frame = widened(main->geometry(), target, bounds))
        main->setGeometry(*frame);
}

} // namespace vesk
