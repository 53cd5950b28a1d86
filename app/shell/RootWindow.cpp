#include "shell/RootWindow.h"

#include "Retire.h"
#include "shell/AppRoot.h"

#include "Theme.h"
#include "components/FocusOrder.h"
#include "components/Toast.h"
#include "platform/Updates.h"
#include "settings/SignInView.h"
#include "shell/MainView.h"
#include "state/AppModel.h"
#include "text/Accessibility.h"

#include <QEvent>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace vesk {

RootWindow::RootWindow(AppModel& app, AppRoot& root, QWidget* parent)
    : QWidget(parent), app_(app), root_(root) {
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("Vesk"));
    // Announced as a window, as Qt announces a main window (a plain widget would read as a filler).
    setAccessibleRole(*this, QAccessible::Window);
    setMinimumSize(leastSize);
    resize(1280, 800);
    box_ = new QVBoxLayout(this);
    box_->setContentsMargins(0, 0, 0, 0);
    auto* menus = new QMenuBar(this);
    appMenu_ = menus->addMenu(QStringLiteral("Vesk"));
    QAction* about = appMenu_->addAction(QStringLiteral("About Vesk"), this, [this] {
        // Opened, not run: a box's own loop would carry out the app's deletes under this call.
        auto* box = new QMessageBox(QMessageBox::Information, QStringLiteral("About Vesk"),
                                    QStringLiteral("Vesk, a language tutor."), QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->open();
    });
    addUpdatesCommand(*appMenu_, about, Updates::shared());
    box_->setMenuBar(menus);
    toast_ = new Toast(this);
    connect(&app_, &AppModel::signedInChanged, this, &RootWindow::showContent);
    connect(&app_, &AppModel::noticeChanged, this, [this] { toast_->setText(app_.notice()); });
    toast_->setText(app_.notice()); // one given while starting
    showContent();
}

MainView* RootWindow::mainView() const {
    return qobject_cast<MainView*>(content_);
}

SignInView* RootWindow::signInView() const {
    return qobject_cast<SignInView*>(content_);
}

void RootWindow::showContent() {
    PageChange change(*this);
    if (content_) {
        retire(content_);
    }
    if (app_.signedIn())
        content_ = new MainView(app_, root_.chats(), root_.fn(), root_.places(), this);
    else
        content_ = new SignInView(app_, this);
    box_->addWidget(content_);
    toast_->raise();
    // The main view's pages take the keyboard themselves.
    if (!mainView())
        change.shows(*content_);
}

void RootWindow::handleAddress(const QUrl& address) {
    if (auto* view = signInView())
        view->web().handleCallback(address);
}

bool RootWindow::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    // Every change of the content's least size ends in a layout request here.
    if (event->type() == QEvent::LayoutRequest && box_)
        setMinimumSize(leastSize.expandedTo(box_->totalMinimumSize()));
    return handled;
}

void RootWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    app_.start(); // once per signed-in session, however often the window shows
}

void RootWindow::paintEvent(QPaintEvent* event) {
    QPainter(this).fillRect(rect(), Theme::canvas());
    QWidget::paintEvent(event);
    if (!painted_) {
        painted_ = true;
        // After this paint has reached the window system.
        QTimer::singleShot(0, this, &RootWindow::firstPaint);
    }
}

} // namespace vesk
