#include "settings/ModelSection.h"

#include "Theme.h"
#include "settings/IgnoreSection.h"
#include "state/AppModel.h"
#include "text/DataLabel.h"

#include "harness/ChatSubject.h"
#include "models/Keychain.h"
#include "platform/URL.h"

#include <QHBoxLayout>
#include <QStandardItemModel>

#include <algorithm>

#include <arpa/inet.h>
#include <netinet/in.h>

namespace vesk {

namespace {

constexpr ModelMode ownModes[] = {ModelMode::claudePlan, ModelMode::claudeAPI, ModelMode::claudeGateway,
                                  ModelMode::openAI};

bool takesKey(ModelMode mode) {
    return mode == ModelMode::claudeAPI || mode == ModelMode::claudeGateway || mode == ModelMode::openAI;
}

bool isLoopback(std::string host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (QString::fromStdString(host).compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) != 1)
        return false;
    if (IN6_IS_ADDR_V4MAPPED(&v6))
        return v6.s6_addr[12] == 127;
    return IN6_IS_ADDR_LOOPBACK(&v6);
}

bool hasControlCharacter(const QString& text) {
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.category() == QChar::Other_Control; });
}

QLabel* note(const QString& text, const QColor& color) {
    auto* label = dataLabel(text);
    label->setFont(Theme::font(12));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// A control of several parts side by side, spacing 8.
QWidget* strip(std::initializer_list<QWidget*> parts) {
    auto* holder = new QWidget();
    auto* box = new QHBoxLayout(holder);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(8);
    for (QWidget* part : parts)
        box->addWidget(part, 0, Qt::AlignVCenter);
    return holder;
}

} // namespace

QString ModelSection::modeLabel(ModelMode mode) {
    switch (mode) {
    case ModelMode::vesk:
        return QStringLiteral("Vesk");
    case ModelMode::claudePlan:
        return QStringLiteral("Claude Plan");
    case ModelMode::claudeAPI:
        return QStringLiteral("Claude API");
    case ModelMode::claudeGateway:
        return QStringLiteral("Claude Gateway");
    case ModelMode::openAI:
        return QStringLiteral("OpenAI protocol");
    }
    return {};
}

ModelConnection ModelSection::presetForMode(ModelMode mode) {
    switch (mode) {
    case ModelMode::vesk:
        return ModelConnection::hosted();
    case ModelMode::claudePlan:
        return ModelConnection::claudePlan();
    case ModelMode::claudeAPI:
        return ModelConnection::make(ModelMode::claudeAPI, std::nullopt,
                                     ModelConnection::claudeGateway().model, std::nullopt, "high",
                                     std::nullopt);
    case ModelMode::claudeGateway:
        return ModelConnection::claudeGateway();
    case ModelMode::openAI:
        return ModelConnection::make(ModelMode::openAI, std::nullopt, "", std::nullopt, "high", std::nullopt);
    }
    return ModelConnection::hosted();
}

QString ModelSection::creditText(const Usage& usage) {
    return QString::asprintf("$%.2f of $%.2f used", static_cast<double>(usage.spent) / 1e6,
                             static_cast<double>(usage.allowance) / 1e6);
}

QLineEdit* ModelSection::addField(SettingsRow*& row, const QString& label, const QString& placeholder) {
    auto* field = new QLineEdit();
    field->setAccessibleName(label);
    settingsField(*field, placeholder);
    field->setMinimumWidth(240);
    connect(field, &QLineEdit::textChanged, this, &ModelSection::updateForm);
    row = new SettingsRow(label, field);
    addRow(row);
    return field;
}

ModelSection::ModelSection(AppModel& app, QWidget* parent)
    : SettingsGroup(QStringLiteral("Model"), parent), app_(app) {
    picker_ = new QComboBox();
    picker_->setAccessibleName(QStringLiteral("Mode"));
    picker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    picker_->addItem(modeLabel(ModelMode::vesk), static_cast<int>(ModelMode::vesk));
    picker_->insertSeparator(picker_->count());
    picker_->addItem(QStringLiteral("Your own model"));
    if (auto* items = qobject_cast<QStandardItemModel*>(picker_->model()))
        items->item(picker_->count() - 1)->setFlags(Qt::NoItemFlags); // a heading, not a choice
    for (ModelMode mode : ownModes)
        picker_->addItem(modeLabel(mode), static_cast<int>(mode));
    connect(picker_, &QComboBox::activated, this, [this](int index) {
        const QVariant mode = picker_->itemData(index);
        if (mode.isValid())
            pickMode(static_cast<ModelMode>(mode.toInt()));
    });
    addRow(new SettingsRow(QStringLiteral("Mode"), picker_));

    creditSpinner_ = smallSpinner(QStringLiteral("Loading the test credit"));
    creditStatus_ = new Status(true, QString());
    creditRow_ = new SettingsRow(QStringLiteral("Test credit"), strip({creditSpinner_, creditStatus_}));
    addRow(creditRow_);

    planSpinner_ = smallSpinner(QStringLiteral("Checking Claude Code"));
    planStatus_ = new Status(true, QString());
    installLink_ = note(QStringLiteral("<a href=\"%1\">Install Claude Code…</a>")
                            .arg(QStringLiteral(VESK_CLAUDE_INSTALL_PAGE).toHtmlEscaped()),
                        Theme::inkSecondary());
    installLink_->setTextFormat(Qt::RichText);
    installLink_->setOpenExternalLinks(true);
    signInHint_ =
        note(QStringLiteral("Run <code>claude</code> in Terminal and sign in"), Theme::inkSecondary());
    signInHint_->setTextFormat(Qt::RichText);
    checkAgain_ = new QPushButton(QStringLiteral("Check again"));
    checkAgain_->setFont(Theme::font(12));
    connect(checkAgain_, &QPushButton::clicked, this, [this] {
        ++checks_;
        checkPlan();
    });
    planRow_ = new SettingsRow(QStringLiteral("Claude Code"),
                               strip({planSpinner_, planStatus_, installLink_, signInHint_, checkAgain_}));
    addRow(planRow_);

    url_ = addField(urlRow_, QStringLiteral("URL"), QString());
    key_ = addField(keyRow_, QStringLiteral("Key"), QString());
    key_->setEchoMode(QLineEdit::Password);
    model_ = addField(modelRow_, QStringLiteral("Model"), QString());
    fast_ = addField(fastRow_, QStringLiteral("Fast model"), QString());
    effort_ = addField(effortRow_, QStringLiteral("Effort"), QStringLiteral("high"));

    refusal_ = note(QString(), Theme::warn());
    refusal_->setContentsMargins(16, 0, 16, 0);
    addRow(refusal_);
    auto* actions = new SettingsActions();
    save_ = new QPushButton(QStringLiteral("Save model"));
    connect(save_, &QPushButton::clicked, this, &ModelSection::save);
    actions->add(save_);
    addRow(actions);

    load(app_.connection()); // reads the key state too
    loadCredit();
    checkPlan();
}

void ModelSection::load(const ModelConnection& connection) {
    mode_ = connection.mode;
    const QSignalBlocker url(url_), model(model_), fast(fast_), effort(effort_);
    url_->setText(QString::fromStdString(connection.baseURL.value_or("")));
    model_->setText(QString::fromStdString(connection.model));
    const bool defaultFast =
        connection.fastModel == ModelConnection::defaultFastModel(connection.mode, connection.model);
    fast_->setText(defaultFast ? QString() : QString::fromStdString(connection.fastModel));
    effort_->setText(QString::fromStdString(connection.effort));
    showMode();
    updateForm();
}

void ModelSection::pickMode(ModelMode mode) {
    if (mode != mode_)
        changeMode(mode);
}

void ModelSection::changeMode(ModelMode mode) {
    load(app_.connection().mode == mode ? app_.connection() : presetForMode(mode));
    loadCredit();
    checkPlan();
}

void ModelSection::showMode() {
    const QSignalBlocker blocked(picker_);
    picker_->setCurrentIndex(picker_->findData(static_cast<int>(mode_)));
    const bool own = mode_ != ModelMode::vesk;
    creditRow_->setVisible(mode_ == ModelMode::vesk);
    planRow_->setVisible(mode_ == ModelMode::claudePlan);
    urlRow_->setVisible(needsBaseURL());
    urlRow_->setLabel(mode_ == ModelMode::openAI ? QStringLiteral("Base URL") : QStringLiteral("Gateway URL"),
                      std::nullopt);
    url_->setPlaceholderText(mode_ == ModelMode::openAI ? QStringLiteral(VESK_OPENAI_BASE)
                                                        : QStringLiteral("https://…"));
    keyRow_->setVisible(takesKey(mode_));
    modelRow_->setVisible(own);
    fastRow_->setVisible(own);
    effortRow_->setVisible(own);
    showCredit();
    showPlan();
}

bool ModelSection::needsBaseURL() const {
    return mode_ == ModelMode::claudeGateway || mode_ == ModelMode::openAI;
}

std::optional<std::string> ModelSection::parsedBaseURL() const {
    const std::string text = trimSpaceSeparators(url_->text()).toStdString();
    const auto url = URL::parse(text);
    if (!url)
        return std::nullopt;
    return text;
}

QString ModelSection::defaultFastModel() const {
    return QString::fromStdString(
        ModelConnection::defaultFastModel(mode_, trimSpaceSeparators(model_->text()).toStdString()));
}

// An address that carries a key goes over https, or stays on this computer; a key is one line.
std::optional<QString> ModelSection::refusal() const {
    if (needsBaseURL()) {
        if (auto address = parsedBaseURL()) {
            const auto url = URL::parse(*address);
            const std::string scheme = url ? url->scheme() : "";
            const std::string host = url ? url->host() : "";
            if (scheme != "https" && !(scheme == "http" && isLoopback(host)))
                return QStringLiteral("Use an https address (http only on this computer)");
        }
    }
    if (takesKey(mode_) && hasControlCharacter(key_->text()))
        return QStringLiteral("Paste the key without line breaks or control characters");
    return std::nullopt;
}

void ModelSection::updateForm() {
    fast_->setPlaceholderText(defaultFastModel());
    const std::optional<QString> refused = refusal();
    refusal_->setText(refused.value_or(QString()));
    refusal_->setVisible(refused.has_value());
    const bool complete =
        !trimSpaceSeparators(model_->text()).isEmpty() && (!needsBaseURL() || parsedBaseURL());
    save_->setEnabled(complete && !refused);
    readHasKey();
}

// The keyring is read only when the item of the edited connection changes (and after a save).
void ModelSection::readHasKey() {
    std::optional<std::string> item;
    if (takesKey(mode_) && (!needsBaseURL() || parsedBaseURL()))
        item = app_.modelKeyItem(makeConnection());
    if (item == keyItem_ && item)
        return;
    keyItem_ = item;
    const auto stored = item ? Keychain::read(*item) : std::nullopt;
    hasKey_ = stored && !stored->empty();
    key_->setPlaceholderText(hasKey_ ? QStringLiteral("Saved · type to replace")
                                     : QStringLiteral("Paste your key"));
}

ModelConnection ModelSection::makeConnection() const {
    const ModelConnection& stored = app_.connection();
    // Only the Claude Code path survives from the start, and only from plan to plan.
    ModelConnection connection = mode_ == ModelMode::claudePlan && stored.mode == ModelMode::claudePlan
                                     ? stored
                                     : ModelConnection::claudePlan();
    connection.mode = mode_;
    connection.baseURL = needsBaseURL() ? parsedBaseURL() : std::nullopt;
    connection.model = trimSpaceSeparators(model_->text()).toStdString();
    const QString fast = trimSpaceSeparators(fast_->text());
    connection.fastModel = (fast.isEmpty() ? defaultFastModel() : fast).toStdString();
    connection.effort = trimSpaceSeparators(effort_->text()).toStdString();
    return connection;
}

void ModelSection::save() {
    if (!save_->isEnabled())
        return;
    const ModelConnection connection = makeConnection();
    std::optional<std::string> key;
    if (takesKey(mode_))
        key = key_->text().toStdString();
    app_.saveConnection(connection, key);
    key_->clear();
    keyItem_.reset();
    readHasKey();
}

void ModelSection::loadCredit() {
    creditRequest_.cancel();
    if (mode_ != ModelMode::vesk)
        return;
    creditRequest_.run(
        this, [api = app_.api()](std::stop_token stop) { return api->fetchAccount(stop).usage; },
        [this](Usage usage) {
            credit_ = usage;
            showCredit();
        },
        [this](std::exception_ptr error) {
            credit_ = error;
            showCredit();
        });
}

void ModelSection::showCredit() {
    creditSpinner_->setVisible(!credit_);
    creditStatus_->setVisible(credit_.has_value());
    if (!credit_)
        return;
    if (const auto* usage = std::get_if<Usage>(&*credit_))
        creditStatus_->set(usage->spent < usage->allowance, creditText(*usage));
    else
        creditStatus_->set(false,
                           QString::fromStdString(learnerMessage(std::get<std::exception_ptr>(*credit_))));
}

void ModelSection::checkPlan() {
    planRequest_.cancel();
    if (mode_ != ModelMode::claudePlan)
        return;
    plan_.reset();
    showPlan();
    planRequest_.run(
        this,
        [connection = makeConnection()](std::stop_token stop) { return vesk::planStatus(connection, stop); },
        [this](PlanStatus status) {
            plan_ = std::move(status);
            showPlan();
        });
}

void ModelSection::showPlan() {
    planSpinner_->setVisible(!plan_);
    planStatus_->setVisible(plan_.has_value());
    installLink_->setVisible(plan_ && plan_->kind == PlanStatus::Kind::notInstalled);
    signInHint_->setVisible(plan_ && plan_->kind == PlanStatus::Kind::signedOut);
    if (!plan_)
        return;
    switch (plan_->kind) {
    case PlanStatus::Kind::ready:
        planStatus_->set(true, QStringLiteral("Ready · ") + QString::fromStdString(plan_->version));
        break;
    case PlanStatus::Kind::notInstalled:
        planStatus_->set(false, QStringLiteral("Not installed"));
        break;
    case PlanStatus::Kind::signedOut:
        planStatus_->set(false, QStringLiteral("Signed out"));
        break;
    }
}

} // namespace vesk
