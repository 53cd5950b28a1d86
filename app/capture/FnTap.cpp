#include "capture/FnTap.h"

#include "UserDefaults.h"

#include <array>
#include <utility>

namespace vesk {

namespace {

constexpr std::array<std::pair<const char*, const char*>, 14> keyNames{{
    {"Control_R", "Right Ctrl"},
    {"Control_L", "Left Ctrl"},
    {"Alt_R", "Right Alt"},
    {"Alt_L", "Left Alt"},
    {"ISO_Level3_Shift", "AltGr"},
    {"Shift_R", "Right Shift"},
    {"Shift_L", "Left Shift"},
    {"Super_R", "Right Super"},
    {"Super_L", "Left Super"},
    {"Meta_R", "Right Meta"},
    {"Meta_L", "Left Meta"},
    {"Menu", "Menu"},
    {"Caps_Lock", "Caps Lock"},
    {"Scroll_Lock", "Scroll Lock"},
}};

} // namespace

FnTap::FnTap(Clock& clock, QString key, std::function<void()> onHold, QObject* parent)
    : QObject(parent), clock_(clock), key_(std::move(key)), onHold_(std::move(onHold)) {}

FnTap::~FnTap() {
    stop();
}

QString FnTap::keyFromDefaults(UserDefaults& defaults) {
    const auto stored = defaults.string("holdKey");
    return stored && !stored->empty() ? QString::fromStdString(*stored) : QString::fromLatin1(defaultKey);
}

QString FnTap::usableKey(const QString& key) {
    return keysymFromName(key) != 0 ? key : QString::fromLatin1(defaultKey);
}

QString holdKeyName(const QString& keysym) {
    if (keysym.isEmpty())
        return QStringLiteral("Right Ctrl");
    for (const auto& [sym, name] : keyNames)
        if (keysym == QLatin1String(sym))
            return QString::fromUtf8(name);
    return keysym;
}

QString FnTap::keyName() const {
    return holdKeyName(usableKey(key_));
}

void FnTap::start() {
    if (input_ || retry_)
        return;
    started_ = true;
    if (auto wayland = waylandSession()) {
        setProblem(wayland);
        Q_EMIT unsupported();
        return;
    }
    if (!install())
        scheduleRetry();
}

void FnTap::stop() {
    started_ = false;
    retry_.reset();
    pending_.reset();
    down_.clear();
    if (input_) {
        input_.reset();
        Q_EMIT listeningChanged();
    }
}

void FnTap::setKey(const QString& key) {
    if (key == key_)
        return;
    key_ = key;
    if (!started_)
        return;
    stop();
    problem_.reset();
    start();
}

bool FnTap::install() {
    // A name that is no key must not leave the session unheard: the selection widget closes on its events.
    keysym_ = keysymFromName(usableKey(key_));
    if (keysymFromName(key_) != 0) {
        reportedBadKey_.clear();
    } else if (key_ != reportedBadKey_) {
        reportedBadKey_ = key_;
        Q_EMIT badKey(key_);
    }
    auto input = std::make_unique<RawInput>();
    if (auto why = input->open()) {
        const bool first = !problem_;
        setProblem(why);
        if (first)
            Q_EMIT unsupported();
        return false;
    }
    connect(input.get(), &RawInput::event, this, &FnTap::handle);
    input_ = std::move(input);
    down_.clear();
    setProblem(std::nullopt);
    Q_EMIT listeningChanged();
    return true;
}

void FnTap::scheduleRetry() {
    retry_ = clock_.after(retryTime, this, [this] {
        retry_.reset();
        if (!install())
            scheduleRetry();
    });
}

void FnTap::setProblem(std::optional<QString> problem) {
    problem_ = std::move(problem);
}

void FnTap::handle(const RawEvent& event) {
    Q_EMIT rawEvent(event);
    const bool isKey = event.kind == RawEvent::Kind::KeyDown || event.kind == RawEvent::Kind::KeyUp;
    const bool holdKey = isKey && keysym_ != 0 && event.keysym == keysym_;
    switch (event.kind) {
    case RawEvent::Kind::KeyDown: {
        const bool alreadyDown = !down_.insert(event.code).second;
        if (holdKey && alreadyDown)
            return; // auto-repeat
        cancel();
        if (holdKey && down_.size() == 1) {
            pending_ = clock_.after(holdTime, this, [this] {
                pending_.reset();
                if (onHold_)
                    onHold_();
                Q_EMIT held();
            });
        }
        return;
    }
    case RawEvent::Kind::KeyUp: {
        const bool wasDown = down_.erase(event.code) > 0;
        if (holdKey || (event.modifier && wasDown))
            cancel();
        return;
    }
    case RawEvent::Kind::ButtonDown:
        if (event.code == 1 || event.code == 3)
            cancel();
        return;
    case RawEvent::Kind::ButtonUp:
        return;
    }
}

QString FnNotice::text() {
    return QStringLiteral("Vesk cannot see the hold key in this session; capture needs an X11 session.");
}

QString FnNotice::badKeyText(const QString& key) {
    return QStringLiteral("The hold key setting “%1” is not a key name; hold %2 instead.")
        .arg(key, holdKeyName(QString::fromLatin1(FnTap::defaultKey)));
}

FnNotice::FnNotice(FnTap& tap, std::function<void(const QString&)> say, std::function<void()> unsay,
                   QObject* parent)
    : QObject(parent), tap_(tap), say_(std::move(say)), unsay_(std::move(unsay)) {
    connect(&tap_, &FnTap::unsupported, this, [this] {
        unsupported_ = true;
        show();
    });
    connect(&tap_, &FnTap::badKey, this, [this](const QString& key) {
        if (say_)
            say_(badKeyText(key));
    });
}

void FnNotice::show() {
    if (!unsupported_ || tap_.listening() || shown_)
        return;
    shown_ = true;
    if (say_)
        say_(text());
}

void FnNotice::hide() {
    if (shown_ && unsay_)
        unsay_();
}

} // namespace vesk
