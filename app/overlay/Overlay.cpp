#include "overlay/Overlay.h"

#include "capture/FnTap.h"
#include "capture/PlaceFacts.h"
#include "chat/ChatWindow.h"
#include "overlay/Pill.h"
#include "platform/FrontWindow.h"
#include "platform/WindowWatch.h"
#include "state/AppModel.h"
#include "state/ChatModel.h"
#include "state/PreviewState.h"

#include "harness/ChatSubject.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace vesk {

namespace {

bool meets(const QRectF& area, const QRectF& reference) {
    // A rectangle of size zero (the pointer) meets the screen it lies on.
    if (reference.isEmpty())
        return area.contains(reference.topLeft());
    return area.intersects(reference);
}

std::optional<Material> chatMaterial(ChatModel* chat) {
    if (!chat || chat->subject().kind() != ChatSubject::Kind::material)
        return std::nullopt;
    return std::get<Material>(chat->subject());
}

} // namespace

Overlay::Overlay(AppModel& app, ChatWindow& chats, Places& places, FnTap& fn, QObject* parent)
    : QObject(parent), app_(app), chats_(chats), places_(places),
      fnNotice_(std::make_unique<FnNotice>(
          fn, [&app](const QString& text) { app.showNotice(text); },
          [&app] { app.withdrawNotice(FnNotice::text()); })),
      beep_([] { QApplication::beep(); }) {
    qRegisterMetaType<vesk::CaptureRequest>();
    chats_.setSwitched([self = QPointer<Overlay>(this)] {
        if (self)
            self->chatSwitched();
    });
}

Overlay::~Overlay() = default;

Capture& Overlay::capture() {
    if (!capture_)
        capture_ = std::make_unique<Capture>(AtSpi::open(), app_.clock());
    return *capture_;
}

void Overlay::beep() {
    if (beep_)
        beep_();
}

void Overlay::endCapture(bool found) {
    capturing_ = false;
    if (!found)
        beep();
}

void Overlay::captureSelection() {
    fnNotice_->show();
    // Asked now: the place tracker hears of a new window in front only after its quiet time, and not at
    // all before the ignore list has loaded.
    const auto front = frontWindow();
    if (!front || front->pid <= 0 || front->pid == static_cast<pid_t>(QCoreApplication::applicationPid()))
        return;
    // One capture at a time: a hold meanwhile is dropped, without a beep.
    if (capturing_ || (capture_ && capture_->running()))
        return;
    capturing_ = true;
    const pid_t pid = front->pid;
    const unsigned long window = front->window;
    places_.facts(pid, [self = QPointer<Overlay>(this), pid, window](std::optional<PlaceFacts> facts) {
        if (self)
            self->captureFrom(pid, window, std::move(facts));
    });
}

void Overlay::captureFrom(pid_t pid, unsigned long window, std::optional<PlaceFacts> facts) {
    {
        if (!facts || places_.isIgnored(*facts)) {
            endCapture(false);
            return;
        }
        const bool started =
            capture().capture(pid, [this, window, facts = *facts](std::optional<Captured> captured) {
                if (!captured) {
                    endCapture(false);
                    return;
                }
                endCapture(true);
                showSelection(*captured, facts, window);
            });
        if (!started)
            capturing_ = false;
    }
}

CaptureRequest Overlay::requestFor(const Captured& captured, const PlaceFacts& facts) {
    CaptureRequest request;
    request.app = facts.app;
    request.title = facts.title;
    request.url = facts.url;
    request.file = facts.file;
    request.chat = facts.chat;
    request.text = captured.text.toStdString();
    request.via = CaptureRequest::Via::ax;
    request.selection = CaptureSelection{captured.selection.toStdString(),
                                         captured.start ? std::optional<std::int64_t>(*captured.start)
                                                        : std::nullopt};
    return request;
}

std::vector<std::string> Overlay::previewLanguages() {
    if (newPlace_)
        return {};
    auto material = chatMaterial(chats_.state().chat());
    return material ? material->languages : std::vector<std::string>{};
}

void Overlay::showSelection(const Captured& captured, const PlaceFacts& facts, unsigned long window) {
    const QRectF anchor = captured.bounds.value_or(QRectF(QCursor::pos(), QSizeF(0, 0)));
    const CaptureRequest request = requestFor(captured, facts);
    SelectionMenu menu;
    menu.app = &app_;
    menu.text = captured.selection;
    menu.own = false;
    menu.owner = QStringLiteral("capture");
    menu.base = 0;
    menu.preview = PreviewState::make(app_, captured.selection, captured.selection, previewLanguages());
    // Each action files its own copy of the request: the widget may be used after later holds.
    menu.run = [self = QPointer<Overlay>(this), request](const QString& action) {
        if (self)
            self->runCapture(request, action);
    };
    menu.ask = [self = QPointer<Overlay>(this), request, selection = captured.selection] {
        if (self)
            self->askCapture(request, selection);
    };
    menu.pin = [self = QPointer<Overlay>(this), request](const QString& text, std::optional<TextRange> range) {
        if (!self)
            return;
        self->pinCapture(request, text,
                         range ? std::optional(std::pair(range->start, range->length)) : std::nullopt);
    };
    const QRectF area = widgetArea(captured.window, anchor, screens());
    app_.selection().show(std::move(menu), anchor.toAlignedRect(), area.toAlignedRect());
    captured_.reset();
    if (window != 0) {
        captured_ = std::make_unique<WindowWatch>(window);
        connect(captured_.get(), &WindowWatch::closed, this, &Overlay::capturedWindowClosed);
    }
    Q_EMIT presented(request);
}

void Overlay::capturedWindowClosed() {
    // The selection it was about has gone with it; a widget opened since for another owner stays.
    if (app_.selection().shownOwner() == QStringLiteral("capture"))
        app_.selection().close();
    if (WindowWatch* watch = captured_.release())
        watch->deleteLater();
}

std::vector<ScreenArea> Overlay::screens() {
    std::vector<ScreenArea> areas;
    // The primary screen first: it is the one taken when no screen meets the window.
    QList<QScreen*> all = QGuiApplication::screens();
    if (QScreen* primary = QGuiApplication::primaryScreen()) {
        all.removeAll(primary);
        all.prepend(primary);
    }
    for (QScreen* screen : all)
        areas.push_back({QRectF(screen->geometry()), QRectF(screen->availableGeometry())});
    return areas;
}

QRectF Overlay::widgetArea(const std::optional<QRectF>& window, const QRectF& anchor,
                           const std::vector<ScreenArea>& screens) {
    const QRectF reference = window.value_or(anchor);
    if (screens.empty())
        return reference;
    const ScreenArea* screen = &screens.front();
    for (const auto& candidate : screens)
        if (meets(candidate.frame, reference)) {
            screen = &candidate;
            break;
        }
    if (!window)
        return screen->available;
    const QRectF both = window->intersected(screen->available);
    return both.isEmpty() ? screen->available : both;
}

void Overlay::sendCapture(const CaptureRequest& request, Filed done) {
    chats_.state().setFailure(std::nullopt);
    chats_.state().setListing(false);
    // The chat window is in front before the service answers.
    chats_.showPanel(true);
    async::start(
        this, {}, {},
        [api = app_.api(), request](std::stop_token stop) { return api->captureText(request, stop); },
        [this, done](CaptureResponse answer) {
            newPlace_ = false;
            const QString material = QString::fromStdString(answer.materialId);
            app_.tabs().open(material);
            chats_.openMaterial(material, true, [this, done, anchor = answer.anchor](ChatModel* chat) {
                if (chat)
                    updatePill();
                done(chat, chat ? anchor : std::nullopt);
            });
        },
        [this, done](std::exception_ptr error) {
            chats_.state().setFailure(QString::fromStdString(learnerMessage(error)));
            done(nullptr, std::nullopt);
        });
}

void Overlay::runCapture(const CaptureRequest& request, const QString& action) {
    sendCapture(request, [action](ChatModel* chat, std::optional<PassageAnchor> anchor) {
        if (!chat || !anchor)
            return;
        TurnStart start;
        start.action = action.toStdString();
        start.anchors = std::vector<Anchor>{Anchor(*anchor)};
        chat->run(std::move(start));
    });
}

void Overlay::askCapture(const CaptureRequest& request, const QString& selection) {
    sendCapture(request, [selection](ChatModel* chat, std::optional<PassageAnchor> anchor) {
        if (!chat || !anchor)
            return;
        chat->addBubble(ContextBubble{selection, Anchor(*anchor)});
        chat->requestFocus();
    });
}

void Overlay::pinCapture(const CaptureRequest& request, const QString& pinned,
                         std::optional<std::pair<int, int>> range) {
    sendCapture(request, [pinned, range](ChatModel* chat, std::optional<PassageAnchor> anchor) {
        if (!chat || !anchor)
            return;
        std::optional<Anchor> part;
        if (range)
            part = Anchor(PassageAnchor{anchor->id, anchor->start + range->first,
                                        anchor->start + range->first + range->second});
        chat->addBubble(ContextBubble{pinned, part});
    });
}

void Overlay::handlePlace(const PlaceEvent& event) {
    switch (event.kind) {
    case PlaceEvent::Kind::ignored:
        veskInFront_ = false;
        newPlace_ = false;
        break;
    case PlaceEvent::Kind::vesk:
        veskInFront_ = true;
        break;
    case PlaceEvent::Kind::resolved:
        veskInFront_ = false;
        newPlace_ = !event.answer || !event.answer->materialId;
        if (event.answer && event.answer->materialId)
            chats_.openMaterial(QString::fromStdString(*event.answer->materialId), false);
        break;
    }
    chats_.setFloating(!veskInFront_);
    updatePill();
}

void Overlay::openChat() {
    chats_.showPanel(true);
}

void Overlay::chatSwitched() {
    newPlace_ = false;
    updatePill();
}

void Overlay::updatePill() {
    if (!pill_)
        pill_ = std::make_unique<Pill>([self = QPointer<Overlay>(this)] {
            if (self)
                self->openChat();
        });
    pill_->update(chatMaterial(chats_.state().chat()), newPlace_, !veskInFront_);
}

} // namespace vesk
