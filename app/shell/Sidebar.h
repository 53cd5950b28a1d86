#pragma once

// The main window's sidebar: a row per pane (Library, Bag with the due count, Settings), a row per open
// tab, and "New text" while no draft is open. 200 px wide expanded, 56 px collapsed (symbols only).

#include "state/Tabs.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QWidget>

class QVBoxLayout;

namespace vesk {

class AppModel;
class ChatWindow;

// One row: a symbol in a 20 px frame, the title while expanded, and what a row adds at its end. The whole
// row is the button.
class SidebarRow : public QAbstractButton {
    Q_OBJECT
public:
    SidebarRow(const QString& symbol, const QString& title, QWidget* parent);

    void setSelected(bool selected);
    void setExpanded(bool expanded);
    bool selected() const { return selected_; }
    QString title() const { return title_->text(); }
    QLabel* icon() const { return icon_; }
    QSize sizeHint() const override { return {QAbstractButton::sizeHint().width(), 32}; }
    // Help text while collapsed, none while expanded (the "New text" row keeps its own).
    void setCollapsedHelp(const QString& help) { collapsedHelp_ = help; }
    void setFixedHelp(const QString& help);
    // A symbol that keeps its own colour and size whatever the selection.
    void setSymbolLook(std::optional<QColor> color, double size);
    void setTextColor(std::optional<QColor> color);

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    virtual void hoverChanged(bool) {}
    QHBoxLayout* row() const { return row_; }
    QLabel* titleLabel() const { return title_; }
    bool expanded() const { return expanded_; }
    void refresh();

private:
    QString symbol_;
    QLabel* icon_;
    QLabel* title_;
    QHBoxLayout* row_;
    bool selected_ = false;
    bool expanded_ = true;
    bool hovering_ = false;
    std::optional<QColor> ownColor_;
    double symbolSize_ = 15;
    std::optional<QColor> textColor_;
    QString collapsedHelp_;
    std::optional<QString> fixedHelp_;
};

class PaneRow final : public SidebarRow {
    Q_OBJECT
public:
    PaneRow(Pane pane, QWidget* parent);
    Pane pane() const { return pane_; }
    // The Bag row: the count while expanded, a dot on the symbol while collapsed, nothing when 0.
    void setDue(int due);
    QLabel* badge() const { return badge_; }
    QWidget* dot() const { return dot_; }
    // Where the dot's centre lies in the symbol's frame: the 15 px symbol's top-trailing corner, 2 px out
    // and 2 px up.
    static QPointF dotCentre(QSizeF frame);

private:
    void layoutDot();

    Pane pane_;
    int due_ = 0;
    QLabel* badge_ = nullptr;
    QWidget* dot_ = nullptr;
};

class TabRow final : public SidebarRow {
    Q_OBJECT
public:
    // A material's picture, when the label has one, covers the symbol.
    TabRow(AppModel& app, const Tabs::TabInfo& label, QWidget* parent);
    QToolButton* closeButton() const { return close_; }
    // The context menu with its one item, "Close".
    QMenu* menu() const { return menu_; }
    QWidget* picture() const { return picture_; }

Q_SIGNALS:
    void closeRequested();

protected:
    void hoverChanged(bool inside) override;

private:
    QToolButton* close_;
    QMenu* menu_;
    QWidget* picture_ = nullptr;
};

class Sidebar final : public QWidget {
    Q_OBJECT
public:
    static constexpr int expandedWidth = 200;
    static constexpr int collapsedWidth = 56;

    Sidebar(AppModel& app, ChatWindow& chats, QWidget* parent = nullptr);

    void setExpanded(bool expanded);
    bool expanded() const { return expanded_; }
    const std::vector<PaneRow*>& paneRows() const { return panes_; }
    const std::vector<TabRow*>& tabRows() const { return tabRows_; }
    SidebarRow* newTextRow() const { return newText_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void rebuildTabs();
    void refreshSelection();

    AppModel& app_;
    ChatWindow& chats_;
    bool expanded_ = true;
    std::vector<PaneRow*> panes_;
    std::vector<TabRow*> tabRows_;
    QVBoxLayout* tabColumn_;
    SidebarRow* newText_ = nullptr;
};

QString paneTitle(Pane pane);

} // namespace vesk
