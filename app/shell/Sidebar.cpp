#include "shell/Sidebar.h"

#include "Retire.h"
#include "Symbols.h"
#include "Theme.h"
#include "chat/ChatWindow.h"
#include "components/FocusMark.h"
#include "components/LibraryImageView.h"
#include "state/AppModel.h"
#include "text/DataLabel.h"
#include "text/ElidedLabel.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <optional>

namespace vesk {

namespace {

QString paneSymbol(Pane pane) {
    switch (pane) {
    case Pane::library:
        return QStringLiteral("books.vertical");
    case Pane::bag:
        return QStringLiteral("rectangle.stack");
    case Pane::settings:
        return QStringLiteral("gearshape");
    }
    return {};
}

void setColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

// A hairline of the theme's line colour.
QWidget* rule(QWidget* parent, bool horizontal) {
    auto* line = new QWidget(parent);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, Theme::line());
    line->setPalette(palette);
    if (horizontal)
        line->setFixedHeight(1);
    else
        line->setFixedWidth(1);
    return line;
}

} // namespace

QPointF PaneRow::dotCentre(QSizeF frame) {
    const double side = 15;
    return {(frame.width() - side) / 2 + side + 2, (frame.height() - side) / 2 - 2};
}

QString paneTitle(Pane pane) {
    switch (pane) {
    case Pane::library:
        return QStringLiteral("Library");
    case Pane::bag:
        return QStringLiteral("Bag");
    case Pane::settings:
        return QStringLiteral("Settings");
    }
    return {};
}

SidebarRow::SidebarRow(const QString& symbol, const QString& title, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol), icon_(new QLabel(this)), title_(new ElidedLabel(title, this)),
      row_(new QHBoxLayout(this)) {
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(32);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    icon_->setFixedSize(20, 20);
    icon_->setAlignment(Qt::AlignCenter);
    icon_->setAttribute(Qt::WA_TransparentForMouseEvents);
    title_->setAttribute(Qt::WA_TransparentForMouseEvents);
    row_->setContentsMargins(8, 0, 8, 0);
    row_->setSpacing(12);
    row_->addWidget(icon_);
    row_->addWidget(title_, 1);
    refresh();
}

void SidebarRow::setSelected(bool selected) {
    if (selected_ == selected)
        return;
    selected_ = selected;
    refresh();
}

void SidebarRow::setExpanded(bool expanded) {
    expanded_ = expanded;
    refresh();
}

void SidebarRow::setFixedHelp(const QString& help) {
    fixedHelp_ = help;
    refresh();
}

void SidebarRow::setSymbolLook(std::optional<QColor> color, double size) {
    ownColor_ = std::move(color);
    symbolSize_ = size;
    refresh();
}

void SidebarRow::setTextColor(std::optional<QColor> color) {
    textColor_ = std::move(color);
    refresh();
}

void SidebarRow::refresh() {
    const QColor text = selected_ ? Theme::ink() : Theme::inkSecondary();
    icon_->setPixmap(Symbols::pixmap(symbol_, ownColor_.value_or(text), symbolSize_, devicePixelRatioF()));
    title_->setFont(Theme::font(13.5, selected_ ? QFont::DemiBold : QFont::Normal));
    setColor(title_, textColor_.value_or(text));
    title_->setVisible(expanded_);
    setToolTip(plainToolTip(fixedHelp_.value_or(expanded_ ? QString() : collapsedHelp_)));
    update();
}

void SidebarRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    if (selected_)
        painter.setBrush(Theme::fill());
    else if (hovering_)
        painter.setBrush(Theme::hover());
    else
        return;
    painter.drawRoundedRect(QRectF(rect()), 5, 5);
}

void SidebarRow::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    hoverChanged(true);
    update();
    QAbstractButton::enterEvent(event);
}

void SidebarRow::leaveEvent(QEvent* event) {
    hovering_ = false;
    hoverChanged(false);
    update();
    QAbstractButton::leaveEvent(event);
}

PaneRow::PaneRow(Pane pane, QWidget* parent)
    : SidebarRow(paneSymbol(pane), paneTitle(pane), parent), pane_(pane) {
    setCollapsedHelp(paneTitle(pane));
    if (pane != Pane::bag) {
        refresh();
        return;
    }
    badge_ = new QLabel(this);
    badge_->setFont(Theme::font(10.5, QFont::DemiBold));
    badge_->setAlignment(Qt::AlignCenter);
    badge_->setFixedHeight(18);
    badge_->setContentsMargins(8, 0, 8, 0);
    badge_->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 9px; }")
                              .arg(Theme::inkSecondary().name(), Theme::line().name()));
    badge_->setAttribute(Qt::WA_TransparentForMouseEvents);
    row()->addWidget(badge_);
    dot_ = new QWidget(icon());
    dot_->setFixedSize(8, 8);
    dot_->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;").arg(Theme::bad().name()));
    setDue(0);
}

void PaneRow::setDue(int due) {
    due_ = due;
    if (!badge_)
        return;
    const QString count = QString::number(due);
    badge_->setText(count);
    badge_->setAccessibleName(QStringLiteral("%1 due").arg(count));
    badge_->setVisible(expanded() && due > 0);
    dot_->setVisible(!expanded() && due > 0);
    layoutDot();
}

void PaneRow::layoutDot() {
    // Over the symbol's top-trailing corner, moved 2 px out and up.
    const QPointF corner = dotCentre(icon()->size());
    dot_->move(qRound(corner.x() - dot_->width() / 2.0), qRound(corner.y() - dot_->height() / 2.0));
}

TabRow::TabRow(AppModel& app, const Tabs::TabInfo& label, QWidget* parent)
    : SidebarRow(QStringLiteral("text.alignleft"), label.title, parent), close_(new QToolButton(this)),
      menu_(new QMenu(this)) {
    if (label.image) {
        picture_ = new LibraryImageView(app, *label.image, LibraryImageView::Style::square(20), icon());
        picture_->move(0, 0);
    }
    setCollapsedHelp(label.title);
    setSymbolLook(Theme::inkMuted(), 12);
    close_->setIcon(Symbols::icon(QStringLiteral("xmark"), Theme::inkMuted(), 10.5));
    close_->setIconSize(QSize(10, 10));
    close_->setFixedSize(20, 20);
    close_->setAutoRaise(true);
    close_->setToolTip(QStringLiteral("Close"));
    close_->setAccessibleName(QStringLiteral("Close ") + label.title);
    close_->hide();
    row()->addWidget(close_);
    connect(close_, &QToolButton::clicked, this, &TabRow::closeRequested);
    menu_->addAction(QStringLiteral("Close"), this, &TabRow::closeRequested);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { menu_->popup(mapToGlobal(at)); });
}

void TabRow::hoverChanged(bool inside) {
    close_->setVisible(inside && expanded());
}

Sidebar::Sidebar(AppModel& app, ChatWindow& chats, QWidget* parent)
    : QWidget(parent), app_(app), chats_(chats) {
    setAccessibleName(QStringLiteral("Sidebar"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 12, 8, 12);
    column->setSpacing(2);
    for (Pane pane : {Pane::library, Pane::bag, Pane::settings}) {
        auto* row = new PaneRow(pane, this);
        connect(row, &QAbstractButton::clicked, this, [this, pane] { app_.tabs().setCurrent(pane); });
        column->addWidget(row);
        panes_.push_back(row);
    }
    auto* ruleBox = new QVBoxLayout();
    ruleBox->setContentsMargins(8, 8, 8, 8);
    ruleBox->addWidget(rule(this, true));
    column->addLayout(ruleBox);

    auto* scroll = new QScrollArea(this);
    scroll->setAccessibleName(QStringLiteral("Open texts"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    auto* list = new QWidget(scroll);
    list->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    tabColumn_ = new QVBoxLayout(list);
    tabColumn_->setContentsMargins(0, 0, 0, 0);
    tabColumn_->setSpacing(2);
    tabColumn_->addStretch(1);
    scroll->setWidget(list);
    focusWhenEmpty(*scroll);
    column->addWidget(scroll, 1);

    Tabs& tabs = app_.tabs();
    connect(&tabs, &Tabs::itemsChanged, this, &Sidebar::rebuildTabs);
    connect(&tabs, &Tabs::infoChanged, this, &Sidebar::rebuildTabs);
    connect(&tabs, &Tabs::currentChanged, this, &Sidebar::refreshSelection);
    connect(&app_, &AppModel::dueCountChanged, this, [this] { panes_[1]->setDue(app_.dueCount()); });
    panes_[1]->setDue(app_.dueCount());
    rebuildTabs();
    setExpanded(true);
}

void Sidebar::setExpanded(bool expanded) {
    expanded_ = expanded;
    setFixedWidth(expanded ? expandedWidth : collapsedWidth);
    for (auto* row : panes_)
        row->setExpanded(expanded);
    panes_[1]->setDue(app_.dueCount());
    for (auto* row : tabRows_)
        row->setExpanded(expanded);
    if (newText_)
        newText_->setExpanded(expanded);
}

void Sidebar::rebuildTabs() {
    // The keyboard stays at the place in the list where it was.
    QWidget* focus = QApplication::focusWidget();
    const auto holds = [focus](QWidget* row) { return row && (row == focus || row->isAncestorOf(focus)); };
    std::optional<std::size_t> held;
    for (std::size_t i = 0; i < tabRows_.size(); ++i)
        if (holds(tabRows_[i]))
            held = i;
    if (holds(newText_))
        held = tabRows_.size();
    // A row's own click may have led here.
    for (auto* row : tabRows_)
        retire(row);
    tabRows_.clear();
    retire(newText_);
    newText_ = nullptr;
    int at = 0;
    Tabs& tabs = app_.tabs();
    bool draftOpen = false;
    for (const Tab& tab : tabs.items()) {
        Tabs::TabInfo label{QStringLiteral("New text"), std::nullopt};
        if (tab.material) {
            auto found = tabs.info().find(*tab.material);
            label = found != tabs.info().end() ? found->second
                                               : Tabs::TabInfo{QStringLiteral("Text"), std::nullopt};
        } else {
            draftOpen = true;
        }
        auto* row = new TabRow(app_, label, tabColumn_->parentWidget());
        connect(row, &QAbstractButton::clicked, this, [this, tab] { app_.tabs().setCurrent(tab); });
        connect(row, &TabRow::closeRequested, this, [this, tab] {
            app_.tabs().close(tab);
            if (tab.material)
                chats_.kept().erase(*tab.material);
        });
        row->setExpanded(expanded_);
        tabColumn_->insertWidget(at++, row);
        tabRows_.push_back(row);
    }
    if (!draftOpen) {
        newText_ =
            new SidebarRow(QStringLiteral("plus"), QStringLiteral("New text"), tabColumn_->parentWidget());
        newText_->setFixedHelp(QStringLiteral("A new text: paste one to learn from it"));
        newText_->setSymbolLook(Theme::inkMuted(), 15);
        newText_->setTextColor(Theme::inkMuted());
        newText_->setExpanded(expanded_);
        connect(newText_, &QAbstractButton::clicked, this, [this] { app_.tabs().openDraft(); });
        tabColumn_->insertWidget(at, newText_);
    }
    // New rows come last in the window's focus chain: Tab goes from Settings down the list.
    QWidget* before = panes_.back();
    for (QWidget* row : tabRows_) {
        QWidget::setTabOrder(before, row);
        before = row;
    }
    if (newText_)
        QWidget::setTabOrder(before, newText_);
    if (held) {
        QWidget* again = *held < tabRows_.size() ? tabRows_[*held] : newText_;
        if (!again)
            again = tabRows_.empty() ? static_cast<QWidget*>(panes_.back()) : tabRows_.back();
        again->show(); // the layout would show it on the next turn, too late for the focus
        again->setFocus(Qt::OtherFocusReason);
    }
    refreshSelection();
}

void Sidebar::refreshSelection() {
    const Place& current = app_.tabs().current();
    for (auto* row : panes_)
        row->setSelected(current == Place(row->pane()));
    const auto& items = app_.tabs().items();
    for (std::size_t i = 0; i < tabRows_.size() && i < items.size(); ++i)
        tabRows_[i]->setSelected(current == Place(items[i]));
}

void Sidebar::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Theme::canvas());
}

} // namespace vesk
