#pragma once

// What the main window shows while signed in: the toolbar with the sidebar button, the sidebar, a rule and
// the page of the current place. The sidebar's expanded state is the learner's stored choice
// ("sidebarExpanded") outside the reader, and a separate one, starting collapsed, while a material is read.

#include "Clock.h"
#include "shell/Sidebar.h"

#include <QToolButton>
#include <QWidget>

class QVBoxLayout;

namespace vesk {

class AppModel;
class ChatWindow;
class FnTap;
class Places;

// A page that is not built yet: its title only.
class PlaceholderPage final : public QWidget {
    Q_OBJECT
public:
    PlaceholderPage(const QString& title, QWidget* parent);
    QString title() const;
};

class MainView final : public QWidget {
    Q_OBJECT
public:
    MainView(AppModel& app, ChatWindow& chats, FnTap& fn, Places& places, QWidget* parent = nullptr);
    ~MainView() override;

    bool expandedNow() const;
    void toggleSidebar();
    Sidebar* sidebar() const { return sidebar_; }
    QToolButton* sidebarButton() const { return toggle_; }
    QWidget* page() const { return page_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void applyExpanded();
    void showPage();
    void checkProfile();

    AppModel& app_;
    ChatWindow& chats_;
    FnTap& fn_;
    Places& places_;
    bool expanded_;
    std::optional<bool> expandedWhileReading_;
    bool reading_ = false;
    Sidebar* sidebar_;
    QToolButton* toggle_;
    QVBoxLayout* pageBox_;
    QWidget* page_ = nullptr;
    std::unique_ptr<ClockTimer> trim_;
};

} // namespace vesk
