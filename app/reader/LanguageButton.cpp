#include "reader/LanguageButton.h"

#include "Retire.h"
#include "Symbols.h"
#include "Theme.h"
#include "reader/GoalEditor.h"
#include "state/AppModel.h"
#include "state/ChatModel.h"
#include "text/PaintedAccessible.h"

#include <QFontMetricsF>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vesk {

namespace {

constexpr int maxMatches = 6;

const Material* subjectMaterial(const ChatModel& chat) {
    return std::get_if<Material>(&chat.subject());
}

// Empties a list whose buttons may be running the click that led here.
void dropItems(QLayout* list) {
    while (QLayoutItem* item = list->takeAt(0)) {
        retire(item->widget());
        delete item;
    }
}

} // namespace

// The language picks of one chat's material, numbered: only the newest pick's answer is shown. A child of
// the chat, so that a pick outlives the popover that made it.
class LanguagePicks final : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    static LanguagePicks& of(ChatModel& chat) {
        if (auto* found = chat.findChild<LanguagePicks*>(QString(), Qt::FindDirectChildrenOnly))
            return *found;
        return *new LanguagePicks(&chat);
    }
    unsigned next() { return ++latest_; }
    bool newest(unsigned pick) const { return pick == latest_; }

private:
    unsigned latest_ = 0;
};

const QStringList& commonLanguages() {
    static const QStringList codes = {QStringLiteral("nl"), QStringLiteral("en"), QStringLiteral("de"),
                                      QStringLiteral("fr"), QStringLiteral("es"), QStringLiteral("it"),
                                      QStringLiteral("pt"), QStringLiteral("pl"), QStringLiteral("tr"),
                                      QStringLiteral("ar"), QStringLiteral("uk"), QStringLiteral("zh")};
    return codes;
}

QStringList gridLanguages(const std::optional<QString>& current) {
    const QStringList& common = commonLanguages();
    if (!current || common.contains(*current))
        return common;
    return QStringList{*current} + common.mid(0, common.size() - 1);
}

std::vector<LanguageChoice> languageMatches(const std::vector<LanguageChoice>& catalogue,
                                            const QString& search) {
    qsizetype start = 0;
    qsizetype end = search.size();
    auto space = [](QChar c) { return c.isSpace() && c != u'\n' && c != u'\r'; };
    while (start < end && space(search[start]))
        ++start;
    while (end > start && space(search[end - 1]))
        --end;
    const QString query = search.mid(start, end - start);
    std::vector<LanguageChoice> found;
    if (query.isEmpty())
        return found;
    const QString code = query.toLower();
    for (const auto& entry : catalogue) {
        if (entry.name.contains(query, Qt::CaseInsensitive) || entry.code == code)
            found.push_back(entry);
        if (found.size() == maxMatches)
            break;
    }
    return found;
}

std::vector<std::string> pickedLanguages(const std::vector<std::string>& languages, const std::string& code) {
    std::vector<std::string> picked{code};
    for (std::size_t i = 1; i < languages.size(); ++i)
        if (languages[i] != code)
            picked.push_back(languages[i]);
    return picked;
}

GoalChip::GoalChip(QWidget* parent) : QWidget(parent) {
    setFont(Theme::font(10.5, QFont::DemiBold));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleRole(*this, QAccessible::StaticText);
}

void GoalChip::setContent(const std::optional<std::string>& lang, const std::optional<LanguageGoal>& goal) {
    pieces_.clear();
    if (!lang) {
        pieces_.push_back({QStringLiteral("Language: detecting\u2026"), Theme::inkMuted()});
    } else {
        pieces_.push_back({QString::fromStdString(*lang).toUpper(), Theme::inkSecondary()});
        if (goal && (goal->exam || goal->level)) {
            pieces_.push_back({QStringLiteral("\u00B7"), Theme::inkMuted()});
            const QColor ink = Theme::levelTint(QString::fromStdString(goal->level.value_or(""))).ink;
            pieces_.push_back({QString::fromStdString(goal->exam ? *goal->exam : *goal->level), ink});
        }
    }
    setAccessibleName(texts().join(QLatin1Char(' ')));
    updateGeometry();
    resize(sizeHint());
    update();
}

QStringList GoalChip::texts() const {
    QStringList texts;
    for (const auto& piece : pieces_)
        texts << piece.text;
    return texts;
}

QSize GoalChip::sizeHint() const {
    const QFontMetricsF metrics(font());
    double width = 16 + 4 * std::max<double>(0, double(pieces_.size()) - 1);
    for (const auto& piece : pieces_)
        width += metrics.horizontalAdvance(piece.text);
    return {int(std::ceil(width)), 20};
}

void GoalChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(roundedPath(QRectF(rect()), 3), Theme::fill());
    const QFontMetricsF metrics(font());
    painter.setFont(font());
    double x = 8;
    for (const auto& piece : pieces_) {
        const double width = metrics.horizontalAdvance(piece.text);
        painter.setPen(piece.color);
        painter.drawText(QRectF(x, 0, width + 1, height()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, piece.text);
        x += width + 4;
    }
}

LanguageCell::LanguageCell(const QString& code, bool current, QWidget* parent)
    : PopoverChoice(parent), code_(code) {
    setCurrent(current);
    setText(languageName(code));
    setAccessibleName(text());
    setFont(Theme::font(12, current ? QFont::DemiBold : QFont::Normal));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void LanguageCell::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = roundedPath(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5);
    painter.fillPath(shape, current() ? Theme::accentSoft() : Theme::card());
    if (hovered())
        painter.fillPath(shape, Theme::hover());
    painter.setPen(QPen(current() ? Theme::accent() : Theme::line(), 1));
    painter.drawPath(shape);
    painter.setPen(current() ? Theme::accent() : Theme::ink());
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine,
                     QFontMetrics(font()).elidedText(text(), Qt::ElideRight, width() - 4));
}

LanguagePopover::LanguagePopover(ChatModel& chat, QWidget* parent)
    : Popover(parent), app_(chat.app()), chat_(chat) {
    setAccessibleName(QStringLiteral("Language of this text"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(12);
    column->addWidget(
        mutedLabel(QStringLiteral("Language of this text"), Theme::font(12, QFont::DemiBold), this));

    grid_ = new QGridLayout;
    grid_->setHorizontalSpacing(4);
    grid_->setVerticalSpacing(4);
    for (int c = 0; c < 3; ++c)
        grid_->setColumnStretch(c, 1);
    column->addLayout(grid_);

    search_ = new QLineEdit;
    search_->setAccessibleName(QStringLiteral("Other language"));
    search_->setPlaceholderText(QStringLiteral("Other language"));
    column->addWidget(
        new FieldRow(search_, QStringLiteral("magnifyingglass"), FieldRow::Symbol::before, this));
    connect(search_, &QLineEdit::textChanged, this, &LanguagePopover::rebuildMatches);
    connect(search_, &QLineEdit::returnPressed, this, [this] {
        const auto found = matches();
        if (!found.empty())
            pick(found.front().code);
    });

    matchList_ = new QVBoxLayout;
    matchList_->setSpacing(2);
    column->addLayout(matchList_);

    goalHalf_ = new QWidget(this);
    auto* half = new QVBoxLayout(goalHalf_);
    half->setContentsMargins(0, 0, 0, 0);
    half->setSpacing(12);
    auto* hairline = new QFrame(goalHalf_);
    hairline->setFixedHeight(1);
    hairline->setAutoFillBackground(true);
    QPalette palette = hairline->palette();
    palette.setColor(QPalette::Window, Theme::line());
    hairline->setPalette(palette);
    half->addWidget(hairline);
    goalHeading_ = mutedLabel({}, Theme::font(12, QFont::DemiBold), goalHalf_);
    half->addWidget(goalHeading_);
    column->addWidget(goalHalf_);

    connect(chat_.get(), &ChatModel::subjectChanged, this, [this] {
        rebuildGrid();
        rebuildGoal();
    });
    connect(&app_, &AppModel::profileChanged, this, [this] {
        if (bool(editor_) != bool(app_.profile()))
            rebuildGoal();
    });
    rebuildGrid();
    rebuildGoal(); // sets the own words
}

std::optional<QString> LanguagePopover::currentLanguage() const {
    const Material* material = subjectMaterial(*chat_);
    if (!material || material->languages.empty())
        return std::nullopt;
    return QString::fromStdString(material->languages.front());
}

QStringList LanguagePopover::gridLanguages() const {
    return vesk::gridLanguages(currentLanguage());
}

std::vector<LanguageChoice> LanguagePopover::matches() const {
    return languageMatches(languageChoices(), search_->text());
}

std::vector<LanguageCell*> LanguagePopover::cells() const {
    std::vector<LanguageCell*> found;
    for (int i = 0; i < grid_->count(); ++i)
        if (auto* cell = qobject_cast<LanguageCell*>(grid_->itemAt(i)->widget()))
            found.push_back(cell);
    return found;
}

std::vector<QAbstractButton*> LanguagePopover::matchRows() const {
    std::vector<QAbstractButton*> found;
    for (int i = 0; i < matchList_->count(); ++i)
        if (auto* row = qobject_cast<QAbstractButton*>(matchList_->itemAt(i)->widget()))
            found.push_back(row);
    return found;
}

void LanguagePopover::rebuildGrid() {
    dropItems(grid_);
    const auto current = currentLanguage();
    const QStringList codes = gridLanguages();
    for (int i = 0; i < codes.size(); ++i) {
        auto* cell = new LanguageCell(codes[i], codes[i] == current, this);
        connect(cell, &QAbstractButton::clicked, this, [this, code = codes[i]] { pick(code); });
        grid_->addWidget(cell, i / 3, i % 3);
    }
}

void LanguagePopover::rebuildMatches() {
    dropItems(matchList_);
    for (const auto& entry : matches()) {
        auto* row = new PopoverRow(entry.name, 13.5, 28, 5, this);
        connect(row, &QAbstractButton::clicked, this, [this, code = entry.code] { pick(code); });
        matchList_->addWidget(row);
    }
}

void LanguagePopover::rebuildGoal() {
    const auto current = currentLanguage();
    goalHalf_->setVisible(bool(current));
    if (!current)
        return;
    goalHeading_->setText(QStringLiteral("Your goal in ") + languageName(*current));
    auto* half = static_cast<QVBoxLayout*>(goalHalf_->layout());
    if (app_.profile()) {
        retire(std::exchange(profileHint_, nullptr));
        if (editor_) {
            editor_->setLanguage(current->toStdString());
        } else {
            editor_ = new GoalEditor(app_, current->toStdString(), goalHalf_);
            editor_->setWords(ownWords(app_, current->toStdString()));
            half->addWidget(editor_);
        }
    } else {
        retire(std::exchange(editor_, nullptr));
        if (!profileHint_) {
            profileHint_ = mutedLabel(QStringLiteral("Save your profile in Settings first."), Theme::font(12),
                                      goalHalf_);
            half->addWidget(profileHint_);
        }
    }
}

void LanguagePopover::setWords(const QString& words) {
    if (editor_)
        editor_->setWords(words);
}

void LanguagePopover::pick(const QString& code) {
    const Material* material = subjectMaterial(*chat_);
    if (!material)
        return;
    if (!material->languages.empty() && QString::fromStdString(material->languages.front()) == code)
        return;
    search_->clear();
    MaterialPatch patch;
    patch.languages = pickedLanguages(material->languages, code.toStdString());
    QPointer<LanguagePicks> picks = &LanguagePicks::of(*chat_);
    const unsigned number = picks->next();
    QPointer<LanguagePopover> self(this);
    ChatModel* chat = chat_.get();
    AppModel* app = &app_;
    async::start(
        picks, {}, {},
        [api = app_.api(), id = material->id, patch](std::stop_token stop) {
            return api->updateMaterial(id, patch, stop);
        },
        [picks, number, chat, app, self, code](Material updated) {
            if (!picks->newest(number))
                return;
            chat->setSubject(std::move(updated));
            app->loadProfile([picks, number, app, self, code] {
                if (self && picks && picks->newest(number))
                    self->setWords(ownWords(*app, code.toStdString()));
            });
        },
        [picks, number, app](std::exception_ptr error) {
            if (picks->newest(number))
                app->showFailure(error);
        });
}

LanguageButton::LanguageButton(ChatModel& chat, const Material& material, QWidget* parent)
    : QAbstractButton(parent), chat_(chat), chip_(new GoalChip(this)) {
    setToolTip(QStringLiteral("The text's language and your goal"));
    setAccessibleName(QStringLiteral("Language and goal"));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, &LanguageButton::openPopover);
    connect(&chat.app(), &AppModel::profileChanged, this, &LanguageButton::refresh);
    connect(chat_.get(), &ChatModel::subjectChanged, this, [this] {
        if (const Material* shown = subjectMaterial(*chat_); shown && shown->id == material_.id)
            setMaterial(*shown);
    });
    setMaterial(material);
}

void LanguageButton::setMaterial(const Material& material) {
    material_ = material;
    refresh();
}

void LanguageButton::refresh() {
    std::optional<std::string> lang;
    std::optional<LanguageGoal> goal;
    if (!material_.languages.empty()) {
        lang = material_.languages.front();
        goal = chat_->app().languageGoal(*lang);
    }
    chip_->setContent(lang, goal);
    updateGeometry();
}

QSize LanguageButton::sizeHint() const {
    return chip_->sizeHint();
}

void LanguageButton::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    chip_->move(0, (height() - chip_->height()) / 2);
}

void LanguageButton::openPopover() {
    if (popover_)
        return;
    auto* popover = new LanguagePopover(*chat_, this);
    popover_ = popover;
    connect(popover, &Popover::closed, this, [this] {
        popover_ = nullptr;
        Q_EMIT openChanged(false);
    });
    popover->showBelow(this);
    Q_EMIT openChanged(true);
}

} // namespace vesk

#include "LanguageButton.moc"
