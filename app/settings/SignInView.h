#pragma once

// The sign-in screen shown while signed out: the mark, the name, the tagline, "Sign in" (which runs the
// web sign-in with PKCE and a state), a "Cancel" link while it waits, the page's address to open by hand
// when no browser could be opened, and the failure line.

#include "settings/WebSignIn.h"

#include "service/VeskAPI.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

namespace vesk {

class AppModel;

// The product's logo in a square of `side` pixels.
class Mark final : public QWidget {
    Q_OBJECT
public:
    explicit Mark(int side, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;
};

class SignInView final : public QWidget {
    Q_OBJECT
public:
    explicit SignInView(AppModel& app, QWidget* parent = nullptr);

    bool busy() const { return busy_; }
    const std::optional<QString>& failure() const { return failure_; }
    WebSignIn& web() { return web_; }
    QPushButton* button() const { return button_; }
    QPushButton* cancelLink() const { return cancel_; }
    // Shown while a sign-in waits whose page no browser opened: the note, the address and its Copy button.
    QWidget* byHand() const { return byHand_; }
    QLabel* byHandNote() const { return byHandNote_; }
    QLineEdit* addressField() const { return address_; }
    QPushButton* copyButton() const { return copy_; }

    void signIn();
    void cancel();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void setBusy(bool busy);
    void setFailure(std::optional<QString> failure);
    void showByHand(const QUrl& page, const QString& reason);
    void answered(const QUrl& callback, const PKCE& pkce);

    AppModel& app_;
    WebSignIn web_;
    bool busy_ = false;
    std::optional<QString> failure_;
    QWidget* card_;
    QPushButton* button_;
    QPushButton* cancel_;
    QWidget* byHand_;
    QLabel* byHandNote_;
    QLineEdit* address_;
    QPushButton* copy_;
    QLabel* failureLabel_;
};

} // namespace vesk
