#include "settings/SettingsView.h"

#include "Retire.h"
#include "Theme.h"
#include "components/ScrollEdgeFade.h"
#include "components/SettingsColumn.h"
#include "settings/IgnoreSection.h"
#include "settings/ModelSection.h"
#include "settings/PermissionsSection.h"
#include "settings/ProfileSection.h"
#include "state/AppModel.h"
#include "text/DataLabel.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace vesk {

namespace {

QLabel* text(const QString& value, double pixels, QFont::Weight weight, const QColor& color,
             QWidget* parent) {
    auto* label = new QLabel(value, parent);
    makePlain(*label);
    label->setFont(Theme::font(pixels, weight));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

} // namespace

SettingsGroup::SettingsGroup(const QString& title, QWidget* parent, const std::optional<QString>& footer)
    : QWidget(parent) {
    setAccessibleName(title);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(8);
    auto* heading = text(title, 12, QFont::DemiBold, Theme::inkMuted(), this);
    heading->setObjectName(QStringLiteral("groupTitle"));
    heading->setContentsMargins(16, 0, 16, 0);
    box->addWidget(heading);
    card_ = new Theme::Panel(this);
    rows_ = new QVBoxLayout(card_);
    rows_->setContentsMargins(0, 4, 0, 4);
    rows_->setSpacing(0);
    box->addWidget(card_);
    if (footer) {
        auto* foot = text(*footer, 12, QFont::Normal, Theme::inkMuted(), this);
        foot->setObjectName(QStringLiteral("groupFooter"));
        foot->setWordWrap(true);
        foot->setContentsMargins(16, 0, 16, 0);
        box->addWidget(foot);
    }
}

void SettingsGroup::addRow(QWidget* row) {
    row->setParent(card_);
    rows_->addWidget(row);
}

SettingsRow::SettingsRow(const QString& label, QWidget* control, QWidget* parent,
                         const std::optional<QString>& detail)
    : QWidget(parent), control_(control) {
    setMinimumHeight(44);
    auto* box = new QHBoxLayout(this);
    box->setContentsMargins(16, 8, 16, 8);
    box->setSpacing(16);
    texts_ = new QVBoxLayout();
    texts_->setSpacing(2);
    label_ = text(label, 13.5, QFont::Normal, Theme::ink(), this);
    texts_->addWidget(label_);
    box->addLayout(texts_);
    box->addSpacerItem(new QSpacerItem(16, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    control->setParent(this);
    box->addWidget(control, 0, Qt::AlignVCenter);
    setLabel(label, detail);
}

void SettingsRow::setLabel(const QString& label, const std::optional<QString>& detail) {
    label_->setText(label);
    if (detail && !detail_) {
        detail_ = text(*detail, 12, QFont::Normal, Theme::inkMuted(), this);
        texts_->addWidget(detail_);
    } else if (detail) {
        detail_->setText(*detail);
    } else if (detail_) {
        retire(std::exchange(detail_, nullptr));
    }
    setAccessibleName(label);
}

SettingsActions::SettingsActions(QWidget* parent) : QWidget(parent) {
    box_ = new QHBoxLayout(this);
    box_->setContentsMargins(16, 8, 16, 8);
    box_->addStretch(1);
}

void SettingsActions::add(QWidget* button) {
    button->setParent(this);
    box_->addWidget(button, 0, Qt::AlignVCenter);
}

void settingsField(QLineEdit& field, const QString& placeholder) {
    field.setFrame(false);
    field.setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    field.setFont(Theme::font(13.5));
    field.setPlaceholderText(placeholder);
    field.setAttribute(Qt::WA_MacShowFocusRect, false);
    QPalette palette = field.palette();
    palette.setColor(QPalette::Text, Theme::inkSecondary());
    palette.setColor(QPalette::Base, Qt::transparent);
    field.setPalette(palette);
}

Status::Status(bool ok, const QString& text, QWidget* parent) : QLabel(parent) {
    makePlain(*this);
    setFont(Theme::font(12));
    setContentsMargins(8, 4, 8, 4);
    set(ok, text);
}

QString Status::shown(bool ok, const QString& text) {
    return ok ? text + QStringLiteral(" ✓") : QStringLiteral("⚠ ") + text;
}

void Status::set(bool ok, const QString& text) {
    ok_ = ok;
    setText(shown(ok, text));
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, ok ? Theme::good() : Theme::warn());
    setPalette(palette);
    update();
}

void Status::paintEvent(QPaintEvent* event) {
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 3, 3);
        painter.fillPath(path, ok_ ? Theme::goodSoft() : Theme::warnSoft());
    }
    QLabel::paintEvent(event);
}

AccountLine accountLine(const std::optional<Account>& account) {
    if (account && account->name)
        return {QString::fromStdString(*account->name),
                account->email ? std::optional(QString::fromStdString(*account->email)) : std::nullopt};
    if (account && account->email)
        return {QString::fromStdString(*account->email), std::nullopt};
    return {QStringLiteral("Signed in"), std::nullopt};
}

SettingsView::SettingsView(AppModel& app, FnTap& fn, Places& places, QWidget* parent)
    : QScrollArea(parent), app_(app) {
    setAccessibleName(title());
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Theme::canvas());
    setPalette(palette);
    viewport()->setAutoFillBackground(true);
    viewport()->setPalette(palette);

    column_ = new SettingsColumn(this);
    column_->setAutoFillBackground(true);
    column_->setPalette(palette);
    new ScrollEdgeFade(*this, Theme::canvas());
    QWidget* stack = column_->stack();
    profile_ = new ProfileSection(app_, stack);
    column_->groups()->addWidget(profile_);
    model_ = new ModelSection(app_, stack);
    column_->groups()->addWidget(model_);
    permissions_ = new PermissionsSection(app_, fn, stack);
    column_->groups()->addWidget(permissions_);
    ignore_ = new IgnoreSection(places, stack);
    column_->groups()->addWidget(ignore_);

    account_ = new SettingsGroup(QStringLiteral("Account"), stack);
    signOut_ = new QPushButton(QStringLiteral("Sign out"));
    connect(signOut_, &QPushButton::clicked, this, [this] { app_.signOut(); });
    accountRow_ = new SettingsRow(QString(), signOut_, account_);
    account_->addRow(accountRow_);
    column_->groups()->addWidget(account_);
    setWidget(column_);
    showAccount();
    connect(&app_, &AppModel::accountChanged, this, &SettingsView::showAccount);
}

void SettingsView::showAccount() {
    const AccountLine line = accountLine(app_.account());
    accountRow_->setLabel(line.label, line.detail);
}

} // namespace vesk
