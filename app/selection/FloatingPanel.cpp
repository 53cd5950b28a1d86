#include "selection/FloatingPanel.h"

#include <QGuiApplication>
#include <QPainterPath>
#include <QRegion>

#include <string>

#include <X11/Xlib.h>

namespace vesk {

namespace {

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
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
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
