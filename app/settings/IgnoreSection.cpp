#include "settings/IgnoreSection.h"

#include "Retire.h"
#include "Theme.h"
#include "places/Places.h"
#include "text/DataLabel.h"

#include "harness/ChatSubject.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <algorithm>

namespace vesk {

namespace {

bool isSpaceOrTab(QChar c) {
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

} // namespace

QString trimSpaceSeparators(const QString& text) {
    const auto first = std::find_if_not(text.begin(), text.end(), isSpaceOrTab);
    const auto last = std::find_if_not(text.rbegin(), std::make_reverse_iterator(first), isSpaceOrTab).base();
    return QString(first, last - first);
}

QProgressBar* smallSpinner(const QString& name) {
    auto* spinner = new QProgressBar();
    spinner->setRange(0, 0); // indeterminate
    spinner->setTextVisible(false);
    spinner->setFixedSize(32, 6);
    spinner->setAccessibleName(name);
    return spinner;
}

IgnoreSection::IgnoreSection(Places& places, QWidget* parent)
    : SettingsGroup(QStringLiteral("Ignore"), parent,
                    QStringLiteral("Vesk never reads or sends anything from these apps and sites.")),
      places_(places) {
    addRow_ = new QWidget();
    addRow_->setMinimumHeight(44);
    auto* box = new QHBoxLayout(addRow_);
    box->setContentsMargins(16, 8, 16, 8);
    box->setSpacing(12);
    field_ = new QLineEdit(addRow_);
    // Named by what it takes; the button beside it is "Add".
    field_->setAccessibleName(QStringLiteral("App or site to ignore"));
    field_->setFrame(false);
    field_->setFont(Theme::font(13.5));
    field_->setPlaceholderText(QStringLiteral("app id or domain, e.g. org.gnome.TextEditor or example.org"));
    QPalette palette = field_->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    field_->setPalette(palette);
    addButton_ = new QPushButton(QStringLiteral("Add"), addRow_);
    box->addWidget(field_, 1);
    box->addWidget(addButton_, 0, Qt::AlignVCenter);
    addRow(addRow_);
    connect(field_, &QLineEdit::textChanged, this, &IgnoreSection::updateAdd);
    connect(field_, &QLineEdit::returnPressed, this, &IgnoreSection::add);
    connect(addButton_, &QPushButton::clicked, this, &IgnoreSection::add);

    failure_ = new QLabel();
    makePlain(*failure_);
    failure_->setWordWrap(true);
    failure_->setFont(Theme::font(12));
    failure_->setContentsMargins(16, 0, 16, 8);
    QPalette warn = failure_->palette();
    warn.setColor(QPalette::WindowText, Theme::warn());
    failure_->setPalette(warn);
    failure_->hide();
    addRow(failure_);

    mirror();
    connect(&places_, &Places::ignoreChanged, this, &IgnoreSection::mirror);
    connect(&places_, &Places::loadFailureChanged, this, &IgnoreSection::mirror);
}

bool IgnoreSection::loading() const {
    return !places_.ignore().has_value();
}

// The rows follow the tracker's list; "Loading" stands in for it while there is none.
void IgnoreSection::mirror() {
    entries_.clear();
    if (const auto& list = places_.ignore())
        for (const std::string& entry : *list)
            entries_ << QString::fromStdString(entry);

    for (const EntryRow& entry : entryRows_)
        retire(entry.row);
    entryRows_.clear();
    const auto& failure = places_.loadFailure();
    const bool failed = loading() && failure;
    if (loading() && !failed && !loading_) {
        loading_ =
            new SettingsRow(QStringLiteral("Loading"), smallSpinner(QStringLiteral("Loading")), card());
        rows()->insertWidget(0, loading_);
    } else if ((!loading() || failed) && loading_) {
        retire(std::exchange(loading_, nullptr));
    }
    if (loadFailed_) // its "Try again" may be the caller
        retire(std::exchange(loadFailed_, nullptr));
    if (failed) {
        auto* retry = new QPushButton(QStringLiteral("Try again"));
        retry->setFont(Theme::font(12));
        retry->setAccessibleName(QStringLiteral("Load the ignore list again"));
        connect(retry, &QPushButton::clicked, &places_, &Places::reloadIgnore);
        loadFailed_ = new SettingsRow(QStringLiteral("The list could not be loaded"), retry, card(),
                                      QString::fromStdString(*failure));
        loadFailed_->detailLabel()->setWordWrap(true);
        rows()->insertWidget(0, loadFailed_);
    }
    int at = rows()->indexOf(addRow_);
    for (const QString& entry : entries_) {
        auto* remove = new QPushButton(QStringLiteral("Remove"));
        remove->setFont(Theme::font(12));
        remove->setAccessibleName(QStringLiteral("Remove ") + entry);
        connect(remove, &QPushButton::clicked, this, [this, entry] { this->remove(entry); });
        auto* row = new SettingsRow(entry, remove, card());
        rows()->insertWidget(at++, row);
        entryRows_.push_back({row, remove});
    }
    updateAdd();
}

void IgnoreSection::updateAdd() {
    const QString trimmed = trimSpaceSeparators(field_->text());
    addButton_->setEnabled(!loading() && !trimmed.isEmpty() && !entries_.contains(trimmed));
}

void IgnoreSection::add() {
    if (!addButton_->isEnabled())
        return;
    const std::string entry = trimSpaceSeparators(field_->text()).toStdString();
    save([entry](const std::vector<std::string>& stored) {
        std::vector<std::string> list = stored;
        if (std::find(list.begin(), list.end(), entry) == list.end())
            list.push_back(entry);
        return list;
    });
    field_->clear();
}

void IgnoreSection::remove(const QString& entry) {
    if (loading())
        return;
    save([entry = entry.toStdString()](const std::vector<std::string>& stored) {
        std::vector<std::string> list;
        std::copy_if(stored.begin(), stored.end(), std::back_inserter(list),
                     [&](const std::string& item) { return item != entry; });
        return list;
    });
}

// Each change is computed when its turn comes, from the list the service stored last.
void IgnoreSection::save(std::function<std::vector<std::string>(const std::vector<std::string>&)> edit) {
    places_.changeIgnore(std::move(edit), this, [this](std::exception_ptr error) {
        if (error)
            setFailure(QString::fromStdString(learnerMessage(error)));
        else
            setFailure(std::nullopt);
    });
}

void IgnoreSection::setFailure(const std::optional<QString>& text) {
    failure_->setText(text.value_or(QString()));
    failure_->setVisible(text.has_value());
}

} // namespace vesk
