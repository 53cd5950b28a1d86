#pragma once

// The reader's title row: the material's picture, its title, and the controls (the language button, the
// progress ring, the menu of whole-text tutor actions), arranged by TitleRowLayout.

#include "service/Action.h"
#include "service/Material.h"

#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <vector>

class QMenu;
class QMouseEvent;

namespace vesk {

class AppModel;
class ChatModel;
class LanguageButton;
struct Harness;

// The harness actions the menu lists, in harness order: tutor actions without "{selection}" in their
// prompt and without `first`.
std::vector<Action> materialActions(const Harness& harness);

// The title: wraps to the width it is given, and measures as one line when asked its ideal size.
class TitleLabel final : public QLabel {
    Q_OBJECT
public:
    explicit TitleLabel(const QString& title, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};

// "…" with a menu of the material actions; a pick runs the action as a turn of the chat. Off while a
// turn runs.
class ActionsMenu final : public QToolButton {
    Q_OBJECT
public:
    ActionsMenu(AppModel& app, ChatModel& chat, QWidget* parent = nullptr);

    QMenu* items() const { return menu_; }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    QPointer<ChatModel> chat_;
    QMenu* menu_;
    bool closing_ = false;
};

// Built once per reader and updated in place, so a control's open popover survives a change of the material.
class ReaderHeader final : public QWidget {
    Q_OBJECT
public:
    ReaderHeader(AppModel& app, ChatModel& chat, const Material& material, QWidget* parent = nullptr);

    void setMaterial(const Material& material);

    TitleLabel* title() const { return title_; }
    ActionsMenu* actions() const { return actions_; }
    LanguageButton* language() const { return language_; }
    QWidget* controls() const { return controls_; }
    QWidget* picture() const { return picture_; }

private:
    AppModel& app_;
    Material material_;
    TitleLabel* title_;
    ActionsMenu* actions_;
    LanguageButton* language_;
    QWidget* controls_;
    QWidget* picture_;
    QWidget* image_ = nullptr;
    QWidget* ring_ = nullptr;
};

} // namespace vesk
