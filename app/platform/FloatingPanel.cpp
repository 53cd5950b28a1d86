#include "platform/FloatingPanel.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QPainterPath>
#include <QRegion>

#include <string>

#include <X11/Xlib.h>
#include <X11/extensions/xfixeswire.h>
#include <xcb/xcb.h>

namespace vesk {

namespace {

// Qt watches the compositing manager's selection through XFixes and hands the owner's changes to native
// event filters: the shown panels follow a compositor starting or stopping. The clipboard's changes come
// the same way and cost one check more.
class CompositorWatch final : public QObject, public QAbstractNativeEventFilter {
public:
    CompositorWatch(int xfixesEvents, QObject* parent) : QObject(parent), selectionNotify_(xfixesEvents) {}

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != selectionNotify_)
            return false;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* panel = qobject_cast<FloatingPanel*>(widget); panel && panel->isVisible())
                panel->reshape();
        return false;
    }

private:
    int selectionNotify_;
};

void watchCompositor() {
    static bool watching = false;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (watching || !x11 || !x11->display())
        return;
    watching = true;
    int opcode = 0, events = 0, errors = 0;
    if (!XQueryExtension(x11->display(), "XFIXES", &opcode, &events, &errors))
        return;
    qApp->installNativeEventFilter(new CompositorWatch(events + XFixesSelectionNotify, qApp));
}

bool compositorOwns(Display* display) {
    const std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
    const Atom selection = XInternAtom(display, name.c_str(), False);
    return XGetSelectionOwner(display, selection) != 0;
}

} // namespace

FloatingPanel::FloatingPanel(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    // Qt shows tooltips only in the active window, which this one never is.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    watchCompositor();
}

bool FloatingPanel::composited() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return true;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 && x11->display())
        return compositorOwns(x11->display());
    // Qt without Xlib: a connection of our own for the one question.
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return true;
    const bool owned = compositorOwns(display);
    XCloseDisplay(display);
    return owned;
}

void FloatingPanel::setCard(const QRect& card, qreal radius) {
    card_ = card;
    radius_ = radius;
}

void FloatingPanel::showAt(const QRect& frame) {
    frame_ = frame;
    setGeometry(frame);
    if (isVisible())
        reshape();
    else
        show();
}

void FloatingPanel::showEvent(QShowEvent* event) {
    reshape();
    QWidget::showEvent(event);
}

void FloatingPanel::reshape() {
    const bool shaped = !card_.isEmpty() && !composited();
    if (shaped) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(card_), radius_, radius_);
        setMask(QRegion(shape.toFillPolygon().toPolygon()));
    } else if (shaped_) {
        clearMask();
    }
    if (shaped != shaped_) {
        shaped_ = shaped;
        update();
    }
}

} // namespace vesk
