#include "settings/SignInView.h"

#include "Symbols.h"
#include "Theme.h"
#include "state/AppModel.h"
#include "text/DataLabel.h"

#include "harness/ChatSubject.h"
#include "platform/Crypto.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QSvgRenderer>
#include <QUrlQuery>
#include <QVBoxLayout>

namespace vesk {

namespace {

QLabel* label(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* made = dataLabel(text, parent);
    made->setFont(font);
    QPalette palette = made->palette();
    palette.setColor(QPalette::WindowText, color);
    made->setPalette(palette);
    made->setAlignment(Qt::AlignHCenter);
    return made;
}

// The first "code" item's value. An item without "=" has no value and counts as no code, while "code="
// is an empty code of its own (QUrlQuery tells the two apart by null and empty strings only).
std::optional<QString> callbackCode(const QUrl& callback) {
    const QString query = callback.query(QUrl::FullyEncoded);
    if (query.isEmpty())
        return std::nullopt;
    for (const QString& item : query.split(QLatin1Char('&'))) {
        const qsizetype equals = item.indexOf(QLatin1Char('='));
        const QString key = QUrl::fromPercentEncoding(item.left(equals < 0 ? item.size() : equals).toUtf8());
        if (key != QLatin1String("code"))
            continue;
        if (equals < 0)
            return std::nullopt;
        return QUrl::fromPercentEncoding(item.mid(equals + 1).toUtf8());
    }
    return std::nullopt;
}

} // namespace

Mark::Mark(int side, QWidget* parent) : QWidget(parent) {
    setFixedSize(side, side);
    setAccessibleName(QStringLiteral("Vesk"));
}

void Mark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QSvgRenderer(Symbols::file(QStringLiteral("Mark"))).render(&painter, QRectF(rect()));
}

SignInView::SignInView(AppModel& app, QWidget* parent) : QWidget(parent), app_(app), web_(app.clock(), this) {
    setMinimumSize(720, 560);
    setAccessibleName(QStringLiteral("Sign in to Vesk"));

    card_ = new Theme::Panel(this);
    auto* column = new QVBoxLayout(card_);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(24);
    column->setAlignment(Qt::AlignHCenter);

    column->addWidget(new Mark(48, card_), 0, Qt::AlignHCenter);

    auto* titles = new QVBoxLayout();
    titles->setSpacing(4);
    titles->addWidget(label(QStringLiteral("Vesk"), Theme::font(22, QFont::DemiBold), Theme::ink(), card_));
    titles->addWidget(label(QStringLiteral("Learn a language from what you read."), Theme::font(13.5),
                            Theme::inkSecondary(), card_));
    column->addLayout(titles);

    button_ = new QPushButton(QStringLiteral("Sign in"), card_);
    button_->setFixedSize(240, 36);
    button_->setFont(Theme::font(13.5, QFont::Medium));
    button_->setCursor(Qt::PointingHandCursor);
    button_->setStyleSheet(QStringLiteral("QPushButton { color: white; background: %1; border: none; "
                                          "border-radius: 5px; } QPushButton:disabled { color: white; }")
                               .arg(Theme::ink().name()));
    connect(button_, &QPushButton::clicked, this, &SignInView::signIn);
    column->addWidget(button_, 0, Qt::AlignHCenter);

    cancel_ = new QPushButton(QStringLiteral("Cancel"), card_);
    cancel_->setFlat(true);
    cancel_->setFont(Theme::font(12));
    cancel_->setCursor(Qt::PointingHandCursor);
    cancel_->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; border: none; text-decoration: underline; }")
            .arg(Theme::inkSecondary().name()));
    cancel_->hide();
    connect(cancel_, &QPushButton::clicked, this, &SignInView::cancel);
    column->addWidget(cancel_, 0, Qt::AlignHCenter);

    // No browser: the address to open by hand, selectable and with a Copy button; the sign-in waits on.
    byHand_ = new QWidget(card_);
    auto* byHandColumn = new QVBoxLayout(byHand_);
    byHandColumn->setContentsMargins(0, 0, 0, 0);
    byHandColumn->setSpacing(8);
    byHandNote_ = label(QString(), Theme::font(12), Theme::ink(), byHand_);
    byHandNote_->setWordWrap(true);
    byHandNote_->setFixedWidth(360);
    byHandColumn->addWidget(byHandNote_, 0, Qt::AlignHCenter);
    auto* addressLine = new QHBoxLayout();
    addressLine->setSpacing(8);
    address_ = new QLineEdit(byHand_);
    address_->setReadOnly(true);
    address_->setFont(Theme::font(12));
    address_->setAccessibleName(QStringLiteral("Sign-in address"));
    addressLine->addWidget(address_, 1);
    copy_ = new QPushButton(QStringLiteral("Copy"), byHand_);
    copy_->setFont(Theme::font(12));
    copy_->setAccessibleName(QStringLiteral("Copy the sign-in address"));
    connect(copy_, &QPushButton::clicked, this,
            [this] { QGuiApplication::clipboard()->setText(address_->text()); });
    addressLine->addWidget(copy_);
    byHandColumn->addLayout(addressLine);
    byHand_->setFixedWidth(360);
    byHand_->hide();
    column->addWidget(byHand_, 0, Qt::AlignHCenter);
    connect(&web_, &WebSignIn::browserFailed, this, &SignInView::showByHand);

    failureLabel_ = label(QString(), Theme::font(12), Theme::inkMuted(), card_);
    failureLabel_->setWordWrap(true);
    failureLabel_->setFixedWidth(240);
    failureLabel_->hide();
    column->addWidget(failureLabel_, 0, Qt::AlignHCenter);

    auto* outer = new QVBoxLayout(this);
    outer->addWidget(card_, 0, Qt::AlignCenter);
}

void SignInView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Theme::canvas());
}

void SignInView::setBusy(bool busy) {
    busy_ = busy;
    // The keyboard goes with the live control: Cancel while signing in, Sign in after.
    const bool keyboard = busy ? button_->hasFocus() || !QApplication::focusWidget() : cancel_->hasFocus();
    button_->setText(busy ? QStringLiteral("Signing in…") : QStringLiteral("Sign in"));
    if (busy) {
        cancel_->setVisible(true);
        if (keyboard)
            cancel_->setFocus(Qt::OtherFocusReason);
        button_->setEnabled(false);
    } else {
        button_->setEnabled(true);
        if (keyboard)
            button_->setFocus(Qt::OtherFocusReason);
        cancel_->setVisible(false);
    }
    if (!busy)
        byHand_->hide();
}

void SignInView::showByHand(const QUrl& page, const QString& reason) {
    byHandNote_->setText(
        QStringLiteral("No browser could be opened (%1). Open this address in your browser to "
                       "sign in; Vesk keeps waiting:")
            .arg(reason));
    address_->setText(page.toString(QUrl::FullyEncoded));
    address_->setCursorPosition(0);
    byHand_->show();
}

void SignInView::setFailure(std::optional<QString> failure) {
    failure_ = std::move(failure);
    failureLabel_->setText(failure_.value_or(QString()));
    failureLabel_->setVisible(failure_.has_value());
}

void SignInView::signIn() {
    if (busy_)
        return;
    setBusy(true);
    byHand_->hide();
    setFailure(std::nullopt);
    const PKCE pkce = makePKCE();
    const QString state = QString::fromStdString(base64URL(secureRandomBytes(32)));
    QUrl page = app_.site().resolved(QUrl(QStringLiteral("signin")));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("challenge"), QString::fromStdString(pkce.challenge));
    query.addQueryItem(QStringLiteral("state"), state);
    page.setQuery(query);
    web_.run(
        page, state, [this, pkce](QUrl callback) { answered(callback, pkce); },
        [this](std::exception_ptr error) {
            setFailure(QString::fromStdString(learnerMessage(error)));
            setBusy(false);
        });
}

void SignInView::cancel() {
    web_.cancel();
    setBusy(false);
}

void SignInView::answered(const QUrl& callback, const PKCE& pkce) {
    const std::optional<QString> code = callbackCode(callback);
    if (!code) {
        setFailure(QStringLiteral("The site sent no sign-in code."));
        setBusy(false);
        return;
    }
    QPointer<SignInView> self(this);
    app_.finishSignIn(code->toStdString(), pkce.verifier, [self](std::exception_ptr error) {
        if (!self)
            return;
        if (error)
            self->setFailure(QString::fromStdString(learnerMessage(error)));
        self->setBusy(false);
    });
}

} // namespace vesk
