#pragma once

// The one main window ("Vesk", object name "main"): the main view while signed in, else the sign-in
// screen, and the notice toast over both, under the application menu ("About Vesk", "Check for Updates…").
// Its first showing starts the signed-in work.

#include <QSize>
#include <QWidget>

class QMenu;
class QVBoxLayout;

namespace vesk {

class AppModel;
class AppRoot;
class MainView;
class SignInView;
class Toast;

class RootWindow final : public QWidget {
    Q_OBJECT
public:
    // The window's own least size; the content may ask for more (the reader with its chat beside it).
    static constexpr QSize leastSize{720, 560};

    RootWindow(AppModel& app, AppRoot& root, QWidget* parent = nullptr);

    MainView* mainView() const;
    SignInView* signInView() const;
    Toast* toast() const { return toast_; }
    QWidget* content() const { return content_; }
    QMenu* appMenu() const { return appMenu_; }
    // Hands a "vesk:" address to the pending web sign-in, if any.
    void handleAddress(const QUrl& address);

Q_SIGNALS:
    void firstPaint();

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void showContent();

    AppModel& app_;
    AppRoot& root_;
    QVBoxLayout* box_ = nullptr;
    QWidget* content_ = nullptr;
    Toast* toast_;
    QMenu* appMenu_;
    bool painted_ = false;
};

} // namespace vesk
