#include "shell/MainView.h"

#include "Retire.h"
#include "Symbols.h"
#include "Theme.h"
#include "bag/BagView.h"
#include "chat/ChatWindow.h"
#include "components/FocusOrder.h"
#include "library/LibraryView.h"
#include "reader/MaterialView.h"
#include "settings/SettingsView.h"
#include "shell/NewTextPage.h"
#include "state/AppModel.h"
#include "text/DataLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <malloc.h>

namespace vesk {

namespace {

constexpr std::string_view expandedKey = "sidebarExpanded";

QString placeTitle(AppModel& app, const Place& place) {
    if (const Pane* pane = std::get_if<Pane>(&place))
        return paneTitle(*pane);
    const Tab& tab = std::get<Tab>(place);
    if (!tab.material)
        return QStringLiteral("New text");
    auto found = app.tabs().info().find(*tab.material);
    return found != app.tabs().info().end() ? found->second.title : QStringLiteral("Text");
}

} // namespace

PlaceholderPage::PlaceholderPage(const QString& title, QWidget* parent) : QWidget(parent) {
    auto* label = new QLabel(title, this);
    label->setObjectName(QStringLiteral("pageTitle"));
    label->setFont(Theme::font(22, QFont::DemiBold));
    label->setAlignment(Qt::AlignCenter);
    makePlain(*label);
    auto* box = new QVBoxLayout(this);
    box->addWidget(label, 0, Qt::AlignCenter);
    setAccessibleName(title);
}

QString PlaceholderPage::title() const {
    return findChild<QLabel*>(QStringLiteral("pageTitle"))->text();
}

MainView::MainView(AppModel& app, ChatWindow& chats, FnTap& fn, Places& places, QWidget* parent)
    : QWidget(parent), app_(app), chats_(chats), fn_(fn), places_(places),
      expanded_(app.defaults().boolean(expandedKey).value_or(true)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* toolbar = new QHBoxLayout();
    toolbar->setContentsMargins(12, 6, 12, 6);
    toggle_ = new QToolButton(this);
    toggle_->setIcon(Symbols::icon(QStringLiteral("sidebar.left"), Theme::inkSecondary(), 18));
    toggle_->setIconSize(QSize(18, 18));
    toggle_->setAutoRaise(true);
    connect(toggle_, &QToolButton::clicked, this, &MainView::toggleSidebar);
    toolbar->addWidget(toggle_);
    toolbar->addStretch(1);
    column->addLayout(toolbar);

    auto* row = new QHBoxLayout();
    row->setSpacing(0);
    sidebar_ = new Sidebar(app_, chats_, this);
    row->addWidget(sidebar_);
    auto* rule = new QWidget(this);
    rule->setFixedWidth(1);
    rule->setAutoFillBackground(true);
    QPalette palette = rule->palette();
    palette.setColor(QPalette::Window, Theme::line());
    rule->setPalette(palette);
    row->addWidget(rule);
    pageBox_ = new QVBoxLayout();
    pageBox_->setContentsMargins(0, 0, 0, 0);
    row->addLayout(pageBox_, 1);
    column->addLayout(row, 1);

    ChatWindowState& state = chats_.state();
    reading_ = state.reader() != nullptr;
    connect(&state, &ChatWindowState::readerChanged, this, [this, &state] {
        const bool reading = state.reader() != nullptr;
        if (reading != reading_)
            expandedWhileReading_.reset();
        reading_ = reading;
        applyExpanded();
    });
    connect(&app_.tabs(), &Tabs::currentChanged, this, &MainView::showPage);
    connect(&app_.tabs(), &Tabs::infoChanged, this, [this] {
        if (auto* placeholder = qobject_cast<PlaceholderPage*>(page_);
            placeholder && placeholder->title() != placeTitle(app_, app_.tabs().current()))
            showPage();
    });
    connect(&app_, &AppModel::profileLoadedChanged, this, &MainView::checkProfile);
    applyExpanded();
    showPage();
    checkProfile();
}

// The page goes first, while the view it reports to is whole: a reader lets go of its chat as it goes.
MainView::~MainView() {
    delete page_;
}

bool MainView::expandedNow() const {
    if (reading_)
        return expandedWhileReading_.value_or(false);
    return expanded_;
}

void MainView::toggleSidebar() {
    if (reading_) {
        expandedWhileReading_ = !expandedNow();
    } else {
        expanded_ = !expanded_;
        app_.defaults().set(expandedKey, JSONValue(expanded_));
    }
    applyExpanded();
}

void MainView::applyExpanded() {
    const bool expanded = expandedNow();
    sidebar_->setExpanded(expanded);
    const QString help =
        expanded ? QStringLiteral("Collapse the sidebar") : QStringLiteral("Expand the sidebar");
    toggle_->setToolTip(help);
    toggle_->setAccessibleName(help);
}

// Every place gets a page of its own, built anew on each change, so no view state carries over.
void MainView::showPage() {
    PageChange change(*this);
    if (page_) {
        // Out of sight and out of reach at once: the new page takes its place in this same turn.
        // glibc keeps the pages a text and its chat freed: they go back a while after the page is gone (at
        // the next turn of the event loop), so that the next page paints first.
        if (qobject_cast<MaterialView*>(page_))
            trim_ = app_.clock().after(std::chrono::milliseconds(500), this, [] { malloc_trim(0); });
        retire(page_);
    }
    const Place& place = app_.tabs().current();
    const Pane* pane = std::get_if<Pane>(&place);
    if (pane && *pane == Pane::settings)
        page_ = new SettingsView(app_, fn_, places_, this);
    else if (pane && *pane == Pane::library)
        page_ = new LibraryView(app_, chats_, this);
    else if (pane && *pane == Pane::bag)
        page_ = new BagView(app_, this);
    else if (const Tab* tab = std::get_if<Tab>(&place); tab && tab->isDraft())
        page_ = new NewTextPage(app_, *tab, this);
    else if (tab)
        page_ = new MaterialView(app_, chats_, *tab->material, this);
    else
        page_ = new PlaceholderPage(placeTitle(app_, place), this);
    pageBox_->addWidget(page_);
    change.shows(*page_);
}

void MainView::checkProfile() {
    if (app_.profileLoaded() && !app_.profile())
        app_.tabs().setCurrent(Pane::settings);
}

void MainView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Theme::canvas());
}

} // namespace vesk
