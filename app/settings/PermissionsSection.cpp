#include "settings/PermissionsSection.h"

#include "Clock.h"
#include "capture/FnTap.h"
#include "settings/IgnoreSection.h"
#include "state/AppModel.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QHBoxLayout>

#include <array>
#include <utility>

namespace vesk {

namespace {

constexpr auto recheck = std::chrono::seconds(2);
constexpr int busTimeout = 2000; // ms: a bus that does not answer within a re-check counts as off

QDBusMessage statusCall(const QString& method) {
    return QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                          QStringLiteral("org.freedesktop.DBus.Properties"), method);
}

template <class Done> void whenAnswered(QObject* context, const QDBusMessage& call, Done done) {
    auto* watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, busTimeout), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [done = std::move(done)](QDBusPendingCallWatcher* answered) {
                         answered->deleteLater();
                         done(*answered);
                     });
}

} // namespace

void AccessibilitySwitch::read(std::function<void(bool)> done) {
    QDBusMessage call = statusCall(QStringLiteral("Get"));
    call << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled");
    whenAnswered(this, call, [done = std::move(done)](QDBusPendingCallWatcher& answered) {
        const QDBusPendingReply<QDBusVariant> reply = answered;
        done(!reply.isError() && reply.value().variant().toBool());
    });
}

void AccessibilitySwitch::enable(std::function<void(std::optional<QString>)> done) {
    QDBusMessage call = statusCall(QStringLiteral("Set"));
    call << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled")
         << QVariant::fromValue(QDBusVariant(true));
    whenAnswered(this, call, [done = std::move(done)](QDBusPendingCallWatcher& answered) {
        const QDBusPendingReply<> reply = answered;
        done(reply.isError() ? std::optional(reply.error().message()) : std::nullopt);
    });
}

PermissionsSection::PermissionsSection(AppModel& app, FnTap& fn, QWidget* parent)
    : SettingsGroup(QStringLiteral("Permissions"), parent), app_(app), fn_(fn),
      switch_(new AccessibilitySwitch(this)) {
    spinner_ = smallSpinner(QStringLiteral("Checking"));
    allowed_ = new Status(true, QStringLiteral("Allowed"));
    allow_ = new QPushButton(QStringLiteral("Allow…"));
    connect(allow_, &QPushButton::clicked, this, &PermissionsSection::allow);
    auto* control = new QWidget();
    auto* box = new QHBoxLayout(control);
    box->setContentsMargins(0, 0, 0, 0);
    for (QWidget* part : {spinner_, static_cast<QWidget*>(allowed_), static_cast<QWidget*>(allow_)})
        box->addWidget(part, 0, Qt::AlignVCenter);
    accessibilityRow_ =
        new SettingsRow(QStringLiteral("Accessibility"), control, nullptr,
                        QStringLiteral("Applications started before it was allowed may need a restart."));
    addRow(accessibilityRow_);

    holdKeyMark_ = new Status(true, QString());
    holdKeyRow_ = new SettingsRow(QString(), holdKeyMark_);
    addRow(holdKeyRow_);
    connect(&fn_, &FnTap::listeningChanged, this, &PermissionsSection::showHoldKey);

    showAccessibility();
    refresh();
}

PermissionsSection::~PermissionsSection() = default;

void PermissionsSection::refresh() {
    fn_.setKey(FnTap::keyFromDefaults(app_.defaults()));
    showHoldKey();
    if (reading_)
        return; // the previous read still waits for the bus
    reading_ = true;
    switch_->read([this](bool enabled) {
        reading_ = false;
        trusted_ = enabled;
        showAccessibility();
    });
}

void PermissionsSection::showHoldKey() {
    const FnTap& tap = fn_;
    holdKeyRow_->setLabel(QStringLiteral("Hold ") + tap.keyName(), std::nullopt);
    if (tap.listening())
        holdKeyMark_->set(true, QStringLiteral("Listening"));
    else
        holdKeyMark_->set(false, tap.problem().value_or(QStringLiteral("Not listening")));
}

void PermissionsSection::showAccessibility() {
    spinner_->setVisible(!trusted_);
    allowed_->setVisible(trusted_ == true);
    allow_->setVisible(trusted_ == false);
}

// Only on this press: the switch is session-wide and outlives the application. The next re-check shows it.
void PermissionsSection::allow() {
    switch_->enable([this](std::optional<QString> error) {
        if (error)
            app_.showNotice(QStringLiteral("Accessibility could not be turned on: ") + *error);
    });
}

void PermissionsSection::tick() {
    timer_ = app_.clock().after(recheck, this, [this] {
        refresh();
        tick();
    });
}

void PermissionsSection::showEvent(QShowEvent* event) {
    SettingsGroup::showEvent(event);
    if (!timer_)
        tick();
}

void PermissionsSection::hideEvent(QHideEvent* event) {
    SettingsGroup::hideEvent(event);
    timer_.reset();
}

} // namespace vesk
