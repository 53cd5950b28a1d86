#include "selection/SelectionWidget.h"

#include "platform/FloatingPanel.h"
#include "selection/SelectionCard.h"
#include "selection/SelectionLayout.h"
#include "state/AppModel.h"
#include "state/Listening.h"
#include "state/PreviewState.h"
#include "text/Accessibility.h"

#include "platform/Log.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScreen>
#include <QWindow>

#include <algorithm>

namespace vesk {

SelectionWidget::SelectionWidget(AppModel& app, DesktopInput* desktop, QObject* parent)
    : QObject(parent), app_(app), desktop_(desktop) {}

SelectionWidget::~SelectionWidget() {
    close();
}

FloatingPanel* SelectionWidget::panel() const {
    return panel_;
}

SelectionCard* SelectionWidget::card() const {
    return card_;
}

void SelectionWidget::show(SelectionMenu menu, const QRect& bounds, const QRect& area) {
    close();
    // For the logs (never the selected text).
    logInfo("selection", "menu for " + menu.owner.toStdString() + " at " + std::to_string(menu.base));
    menu_ = std::move(menu);
    bounds_ = bounds;
    area_ = area;

    Player& player = app_.player();
    listening_ = std::make_unique<Listening>(
        menu_->owner, menu_->base, player, [app = &app_](const QString& text) { app->showNotice(text); },
        [&player, text = menu_->text](std::function<void(Player::Track)> loaded, Player::Failed failed) {
            player.loadTrack(text, std::move(loaded), std::move(failed));
        });

    auto* panel = new FloatingPanel;
    // A window of its own, announced as one (a plain widget would read as a filler). The role goes first:
    // naming a widget tells of the change, which makes its interface.
    setAccessibleRole(*panel, QAccessible::Window);
    panel->setAccessibleName(QStringLiteral("Selection"));
    SelectionCard::Callbacks callbacks;
    const QPointer<SelectionWidget> self(this);
    callbacks.tap = [self](const Action& action) {
        if (self)
            self->tap(action);
    };
    if (menu_->ask)
        callbacks.ask = [self] {
            if (self)
                self->ask();
        };
    callbacks.copy = [self] {
        if (self)
            self->copy();
    };
    callbacks.pin = menu_->pin;
    auto* card = new SelectionCard(app_, SelectionLayout::make(*app_.harness(), menu_->own, app_.defaults()),
                                   std::max(0, area.width() - 2 * margin), menu_->preview.get(), menu_->text,
                                   *listening_, std::move(callbacks));
    root_ = new SelectionRoot(card, panel);
    panel_ = panel;
    card_ = card;
    connect(card, &SelectionCard::sizeChanged, this, [this, panel](QSize size) {
        if (panel == panel_)
            reposition(size + QSize(2 * padding, 2 * padding));
    });

    if (menu_->preview)
        menu_->preview->start();

    qApp->installEventFilter(this);
    if (desktop_)
        desktopWatch_ = connect(desktop_, &DesktopInput::happened, this,
                                [this](const DesktopInput::Event& event) { desktopEvent(event); });
    watching_ = true;
}

std::optional<QString> SelectionWidget::shownOwner() const {
    return menu_ ? std::optional(menu_->owner) : std::nullopt;
}

void SelectionWidget::close() {
    if (watching_) {
        qApp->removeEventFilter(this);
        disconnect(desktopWatch_);
        watching_ = false;
    }
    if (panel_) {
        // The close may come from a click on the panel's own buttons.
        retired_.retire(panel_);
    }
    if (listening_) {
        listening_->stop();
        // Goes with the panel, whose read-aloud view refers to it.
        if (panel_)
            listening_.release()->setParent(panel_);
        else
            listening_.reset();
    }
    panel_ = nullptr;
    card_ = nullptr;
    root_ = nullptr;
    if (menu_ && menu_->preview)
        menu_->preview->cancel();
    if (menu_) {
        menu_.reset();
        Q_EMIT closed();
    }
}

bool SelectionWidget::handleKey(const QKeyEvent& event) {
    if (!menu_)
        return false;
    if (event.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    QString name;
    const int key = event.key();
    if (key == Qt::Key_Space) {
        name = QStringLiteral("space");
    } else if (key > 0 && key < Qt::Key_Escape) {
        const char32_t code = static_cast<char32_t>(key);
        name = QString::fromUcs4(&code, 1).toLower();
    }
    if (name.isEmpty())
        return false;
    if (name == QLatin1String("a") && menu_->ask) {
        ask();
        return true;
    }
    const std::string wanted = name.toStdString();
    for (const Action& action : SelectionLayout::make(*app_.harness(), menu_->own, app_.defaults()).all())
        if (action.key == wanted) {
            tap(action);
            return true;
        }
    return false;
}

void SelectionWidget::tap(const Action& action) {
    if (!menu_)
        return;
    if (action.runs == Action::Runs::speech) {
        listening_->toggle();
        return;
    }
    const auto run = menu_->run;
    close();
    if (action.id != "save")
        SelectionLayout::recordUse(app_.defaults(), action.id);
    if (run)
        run(QString::fromStdString(action.id));
}

void SelectionWidget::ask() {
    if (!menu_ || !menu_->ask)
        return;
    const auto ask = menu_->ask;
    close();
    ask();
}

void SelectionWidget::copy() {
    if (!menu_)
        return;
    const QString text = menu_->text;
    close();
    QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard);
}

QRect SelectionWidget::place(QSize content, const QRect& bounds, const QRect& area,
                             const std::vector<Screen>& screens) {
    const int w = content.width() - 2 * padding;
    const int h = content.height() - 2 * padding;
    QRect visible = bounds.adjusted(-4000, -4000, 4000, 4000);
    if (!screens.empty()) {
        const auto found = std::find_if(screens.begin(), screens.end(), [&](const Screen& screen) {
            return screen.frame.intersects(bounds);
        });
        visible = (found == screens.end() ? screens.front() : *found).visible;
    }
    // Edges as coordinates: right and bottom lie just outside the rectangle.
    const int visibleTop = visible.y();
    const int visibleBottom = visible.y() + visible.height();
    int y = bounds.y() + bounds.height() + gap;
    if (y + h > visibleBottom)
        y = bounds.y() - gap - h;
    int x = std::min(bounds.x(), area.x() + area.width() - margin - w);
    x = std::max(x, area.x() + margin);
    // The bottom limit wins, so that the card's lower edge stays on screen.
    y = std::max(y, visibleTop);
    y = std::min(y, visibleBottom - h);
    return {x - padding, y - padding, w + 2 * padding, h + 2 * padding};
}

std::vector<SelectionWidget::Screen> SelectionWidget::screens() {
    std::vector<Screen> list;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary)
        list.push_back({primary->geometry(), primary->availableGeometry()});
    for (QScreen* screen : QGuiApplication::screens())
        if (screen != primary)
            list.push_back({screen->geometry(), screen->availableGeometry()});
    return list;
}

bool SelectionWidget::eventFilter(QObject* watched, QEvent* event) {
    if (!menu_)
        return false;
    switch (event->type()) {
    case QEvent::KeyPress: {
        const auto& key = static_cast<const QKeyEvent&>(*event);
        if (key.key() == Qt::Key_Escape) {
            close();
            return true;
        }
        return handleKey(key);
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        const auto button = static_cast<const QMouseEvent&>(*event).button();
        if ((button == Qt::LeftButton || button == Qt::RightButton) && !insidePanel(watched))
            close();
        return false;
    }
    default:
        return false;
    }
}

void SelectionWidget::reposition(QSize content) {
    if (content.height() - 2 * padding < 1 || !panel_)
        return;
    const QRect frame = place(content, bounds_, area_, screens());
    root_->resize(content);
    panel_->setCard(QRect(QPoint(padding, padding), content - QSize(2 * padding, 2 * padding)),
                    SelectionCard::radius);
    panel_->showAt(frame);
    Q_EMIT placed(frame);
}

void SelectionWidget::desktopEvent(const DesktopInput::Event& event) {
    if (!menu_ || !panel_)
        return;
    if (event.kind == DesktopInput::Kind::press) {
        if (panel_->isVisible() && panel_->frame().contains(event.at))
            return;
        // A press on the application's own windows is the event filter's. Its raw copy comes over another X
        // connection and may come after Qt's: the right click that opened this widget would close it.
        if (QApplication::topLevelAt(event.at))
            return;
    }
    close();
}

bool SelectionWidget::insidePanel(QObject* watched) const {
    if (!panel_)
        return true;
    if (auto* widget = qobject_cast<QWidget*>(watched))
        return widget->window() == panel_;
    if (auto* window = qobject_cast<QWindow*>(watched))
        return window == panel_->windowHandle();
    return false;
}

} // namespace vesk
