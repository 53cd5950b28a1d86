#pragma once

// The chat panel: a tool window holding a header (the title button that opens the materials list, the
// attach and detach buttons) over the panel's transcript, the list, a failure line or the hint.

#include <QAbstractButton>
#include <QWidget>

#include <functional>

class QLabel;
class QVBoxLayout;

namespace vesk {

class AppModel;
class ChatModel;
class ChatView;
class ChatWindowState;
class MaterialsList;
class UserDefaults;

// A button on the raised chrome: a chip of card (off) or fill (on), a hairline border and a shadow under it,
// with the hover fill while off, and also while on when `setHoverWhileOn`.
class RaisedButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit RaisedButton(QWidget* parent = nullptr);
    void setOn(bool on);
    bool on() const { return on_; }
    void setHoverWhileOn(bool hover) { hoverWhileOn_ = hover; }
    // True while `clicked` comes from a mouse button; false for a key or the accessibility action.
    bool clickedByMouse() const { return clickedByMouse_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }
    // The label inside the chrome.
    virtual void paintLabel(QPainter& painter) = 0;

private:
    bool on_ = false;
    bool hoverWhileOn_ = false;
    bool clickedByMouse_ = false;
};

// Detaches the chat; `takeKeyboard` when the learner pressed Detach without the mouse, so that the panel
// takes the keyboard as a click into it would.
using DetachFunction = std::function<void(bool takeKeyboard)>;

// Attach the chat beside the text, or detach it into its own window; the active one shows raised.
class AttachButtons final : public QWidget {
    Q_OBJECT
public:
    AttachButtons(bool attached, std::function<void()> attach, DetachFunction detach,
                  QWidget* parent = nullptr);
    void setAttached(bool attached);
    RaisedButton* attachButton() const { return attach_; }
    RaisedButton* detachButton() const { return detach_; }

private:
    RaisedButton* attach_;
    RaisedButton* detach_;
};

// The title and a chevron; toggles the materials list.
class TitleButton final : public RaisedButton {
    Q_OBJECT
public:
    explicit TitleButton(QWidget* parent = nullptr);
    void setTitle(const QString& title);
    const QString& title() const { return title_; }
    QSize sizeHint() const override;

protected:
    void paintLabel(QPainter& painter) override;

private:
    QString title_;
};

// The hint of an empty panel, naming the hold key of the "holdKey" setting (Right Ctrl by default).
QString panelHint(UserDefaults& defaults);

class ChatWindowView final : public QWidget {
    Q_OBJECT
public:
    enum class Content { list, chat, failure, hint };

    ChatWindowView(AppModel& app, ChatWindowState& state, std::function<void(QString)> pick,
                   std::function<void()> attach, DetachFunction detach, QWidget* parent = nullptr);

    Content content() const { return content_; }
    TitleButton* titleButton() const { return title_; }
    AttachButtons* attachButtons() const { return attachButtons_; }
    // What shows now: the list, the transcript, or the failure or hint line.
    MaterialsList* materialsList() const;
    ChatView* chatView() const;
    QLabel* line() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void showContent();
    void showTitle();

    AppModel& app_;
    ChatWindowState& state_;
    std::function<void(QString)> pick_;
    TitleButton* title_;
    AttachButtons* attachButtons_;
    QVBoxLayout* box_;
    QWidget* shown_ = nullptr;
    Content content_ = Content::hint;
    QPointer<ChatModel> shownChat_;
};

// The panel window: a tool window, at least 380 × 420, shown without taking the focus (a click into it
// gives it the keyboard), floating above other windows on request.
class ChatPanel final : public QWidget {
    Q_OBJECT
public:
    ChatPanel(AppModel& app, ChatWindowState& state, std::function<void(QString)> pick,
              std::function<void()> attach, DetachFunction detach);

    ChatWindowView* view() const { return view_; }
    bool floats() const { return floats_; }
    // Changes the stays-on-top hint of the shown window in place (no hide, no show).
    void setFloats(bool floats);
    // Shows the panel and raises it, without activating it.
    void orderFront();

Q_SIGNALS:
    // The learner moved or resized the panel.
    void frameChanged();

protected:
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    ChatWindowView* view_;
    bool floats_ = false;
};

} // namespace vesk
