#pragma once

// The application's layer over other applications. The capture road: a hold of the hold key in another
// application reads its selection and opens the selection widget there; an action then files the text at
// the service, opens the material's tab and the floating chat, and runs the turn, adds the question's
// bubble or the pinned bubble. The place road: place events keep the chat window floating while another
// application is in front, open a known place's chat and keep the pill up to date. GUI thread only.

#include "capture/Capture.h"
#include "places/Places.h"

#include "service/Anchor.h"
#include "service/Place.h"

#include <QObject>
#include <QRectF>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vesk {

class AppModel;
class ChatModel;
class ChatWindow;
class FnTap;
class FnNotice;
class Pill;
class WindowWatch;

// A screen's whole and available geometry, top-left coordinates.
struct ScreenArea {
    QRectF frame;
    QRectF available;
};

class Overlay final : public QObject {
    Q_OBJECT
public:
    using Filed = std::function<void(ChatModel* chat, std::optional<PassageAnchor> anchor)>;

    Overlay(AppModel& app, ChatWindow& chats, Places& places, FnTap& fn, QObject* parent = nullptr);
    ~Overlay() override;

    FnNotice& fnNotice() { return *fnNotice_; }
    // Made on the first hold.
    Capture& capture();
    // Made on first use by updatePill().
    Pill* pill() const { return pill_.get(); }
    bool veskInFront() const { return veskInFront_; }
    bool newPlace() const { return newPlace_; }
    void setNewPlace(bool value) { newPlace_ = value; }
    // A capture being read, from the hold until the widget opens or the beep.
    bool capturing() const { return capturing_; }
    // The sound of a hold that finds nothing; QApplication::beep() unless replaced.
    void setBeep(std::function<void()> beep) { beep_ = std::move(beep); }

    // The hold of the hold key: reads the application whose window is in front now.
    void captureSelection();
    // Opens the widget for a capture; it closes when `window` (an X11 window, 0 for none) closes.
    void showSelection(const Captured& captured, const PlaceFacts& facts, unsigned long window = 0);
    // The languages the preview glosses for: those of the material whose chat the chat window holds,
    // unless the place in front is new.
    std::vector<std::string> previewLanguages();
    // The area the widget is given: the captured window within the screen it stands on, else that screen.
    static QRectF widgetArea(const std::optional<QRectF>& window, const QRectF& anchor,
                             const std::vector<ScreenArea>& screens);
    static std::vector<ScreenArea> screens();
    static CaptureRequest requestFor(const Captured& captured, const PlaceFacts& facts);

    // Files the capture and opens its material's tab and chat; `done` gets the chat and the answer's
    // anchor, or nothing after a failure, which the chat window shows.
    void sendCapture(const CaptureRequest& request, Filed done);
    void runCapture(const CaptureRequest& request, const QString& action);
    void askCapture(const CaptureRequest& request, const QString& selection);
    // `range` is (location, length) in the selection.
    void pinCapture(const CaptureRequest& request, const QString& pinned,
                    std::optional<std::pair<int, int>> range);

    void handlePlace(const PlaceEvent& event);
    // The pill's action: the chat window floats in front.
    void openChat();
    void chatSwitched();
    void updatePill();

Q_SIGNALS:
    // The selection widget was opened for a capture; its actions file `request`.
    void presented(const vesk::CaptureRequest& request);

private:
    void captureFrom(pid_t pid, unsigned long window, std::optional<PlaceFacts> facts);
    void capturedWindowClosed();
    void beep();
    void endCapture(bool found);

    AppModel& app_;
    ChatWindow& chats_;
    Places& places_;
    std::unique_ptr<Capture> capture_;
    std::unique_ptr<FnNotice> fnNotice_;
    std::unique_ptr<Pill> pill_;
    // The window of the capture the widget was last opened for.
    std::unique_ptr<WindowWatch> captured_;
    bool veskInFront_ = false;
    bool newPlace_ = false;
    bool capturing_ = false;
    std::function<void()> beep_;
};

} // namespace vesk

Q_DECLARE_METATYPE(vesk::CaptureRequest)
