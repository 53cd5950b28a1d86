#include "library/LibraryView.h"

#include "Retire.h"
#include "Symbols.h"
#include "chat/ChatWindow.h"
#include "components/FocusMark.h"
#include "components/LibraryImageView.h"
#include "components/ScrollEdgeFade.h"
#include "components/SettingsColumn.h"
#include "state/AppModel.h"
#include "state/LanguageChoices.h"
#include "text/Accessibility.h"
#include "text/DataLabel.h"

#include "harness/ChatSubject.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace vesk {

namespace {

const QString notPlaced = QStringLiteral("Not placed yet");

QLabel* textLabel(const QString& value, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(value, parent);
    makePlain(*label);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

Library decodeLibrary(JSONValue reply) {
    if (auto* materials = reply.objectValue() ? reply.objectValue()->find("materials") : nullptr;
        materials && materials->arrayValue())
        for (JSONValue& row : *materials->arrayValue())
            if (JSONValue* kind = row.objectValue() ? row.objectValue()->find("kind") : nullptr;
                kind && kind->stringValue() && !enumFromRaw<MaterialKind>(*kind->stringValue()))
                *kind = JSONValue(rawValue(MaterialKind::text));
    return fromJSON<Library>(reply);
}

std::vector<LibrarySection> librarySections(const std::vector<MaterialSummary>& materials) {
    std::vector<LibrarySection> sections;
    for (const MaterialSummary& material : materials) {
        QStringList parts;
        for (const std::string& part : material.path)
            parts << q(part);
        const QString key = parts.isEmpty() ? notPlaced : parts.join(QStringLiteral(" \u203A "));
        auto found = std::find_if(sections.begin(), sections.end(),
                                  [&](const LibrarySection& section) { return section.title == key; });
        if (found == sections.end())
            sections.push_back({key, {material}});
        else
            found->items.push_back(material);
    }
    std::stable_partition(sections.begin(), sections.end(),
                          [](const LibrarySection& section) { return section.title != notPlaced; });
    return sections;
}

TintChip::TintChip(const QString& text, std::optional<Theme::Tint> tint, QWidget* parent)
    : QLabel(text, parent), tint_(tint.value_or(Theme::Tint{Theme::inkSecondary(), Theme::fill()})) {
    makePlain(*this);
    QFont font = Theme::font(10.5, QFont::DemiBold);
    setFont(font);
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, tint_.ink);
    setPalette(palette);
    setAlignment(Qt::AlignCenter);
    setContentsMargins(8, 0, 8, 0);
    setFixedHeight(18);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TintChip::paintEvent(QPaintEvent* event) {
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(tint_.soft);
        painter.drawRoundedRect(QRectF(rect()), 3, 3);
    }
    QLabel::paintEvent(event);
}

LanguageChips::LanguageChips(const std::vector<std::string>& languages,
                             const std::optional<std::string>& level, QWidget* parent)
    : QWidget(parent) {
    auto* box = new QHBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(4);
    if (languages.empty()) {
        box->addWidget(
            textLabel(QStringLiteral("Language: detecting…"), Theme::font(10.5), Theme::inkMuted(), this), 0,
            Qt::AlignVCenter);
    } else {
        QStringList codes;
        QStringList names;
        for (const std::string& code : languages) {
            codes << q(code).toUpper();
            names << languageName(q(code));
        }
        auto* chip = new TintChip(codes.join(QStringLiteral(" \u00B7 ")), std::nullopt, this);
        chip->setToolTip(names.join(QStringLiteral(", ")));
        box->addWidget(chip, 0, Qt::AlignVCenter);
    }
    if (level) {
        auto* chip = new TintChip(q(*level), Theme::levelTint(q(*level)), this);
        chip->setToolTip(QStringLiteral("The text's level"));
        box->addWidget(chip, 0, Qt::AlignVCenter);
    }
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QStringList LanguageChips::texts() const {
    QStringList texts;
    for (auto* label : findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        texts << label->text();
    return texts;
}

KindIcon::KindIcon(MaterialKind kind, bool starter, QWidget* parent)
    : QWidget(parent), kind_(kind), starter_(starter) {
    setFixedSize(20, 20);
}

QString KindIcon::symbol(MaterialKind kind) {
    switch (kind) {
    case MaterialKind::web:
        return QStringLiteral("globe");
    case MaterialKind::chat:
        return QStringLiteral("bubble.left.fill");
    case MaterialKind::file:
        return QStringLiteral("doc.fill");
    case MaterialKind::text:
        break;
    }
    return QStringLiteral("text.alignleft");
}

void KindIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(starter_ ? Theme::bad() : Theme::inkSecondary());
    painter.drawRoundedRect(QRectF(rect()), 3, 3);
    const double side = 10.5;
    const QPixmap symbol = Symbols::pixmap(KindIcon::symbol(kind_), Qt::white, side, devicePixelRatioF());
    painter.drawPixmap(QRectF((width() - side) / 2, (height() - side) / 2, side, side), symbol,
                       QRectF(symbol.rect()));
}

LibraryRow::LibraryRow(AppModel& app, MaterialSummary material, QWidget* parent)
    : QAbstractButton(parent), material_(std::move(material)) {
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(q(material_.title));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 16, 8);
    row->setSpacing(12);

    auto* box = new QWidget(this);
    box->setFixedSize(44, 44);
    auto* icon = new KindIcon(material_.kind, material_.starter, box);
    icon->move(12, 12);
    if (material_.image) {
        auto* picture =
            new LibraryImageView(app, q(*material_.image), LibraryImageView::Style::square(44), box);
        picture->setGeometry(0, 0, 44, 44);
    }
    row->addWidget(box, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto* title = textLabel(q(material_.title), Theme::font(13.5, QFont::Medium), Theme::ink(), this);
    title->setObjectName(QStringLiteral("title"));
    title->setWordWrap(true); // a long title takes more lines, never more width than the pane has
    texts->addWidget(title);
    if (material_.source && !material_.starter) {
        source_ = textLabel(q(*material_.source), Theme::font(12), Theme::inkMuted(), this);
        source_->setObjectName(QStringLiteral("source"));
        source_->setMinimumWidth(0);
        source_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        texts->addWidget(source_);
    }
    row->addLayout(texts, 1);
    row->addSpacing(16);
    if (!material_.languages.empty() || material_.level) {
        chips_ = new LanguageChips(material_.languages, material_.level, this);
        row->addWidget(chips_, 0, Qt::AlignVCenter);
    }
    row->addWidget(new Theme::ProgressRing(material_.progress, static_cast<int>(material_.known),
                                           static_cast<int>(material_.cards), 18, this),
                   0, Qt::AlignVCenter);
}

QSize LibraryRow::sizeHint() const {
    return layout()->sizeHint();
}

void LibraryRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    Theme::paintPanel(painter, QRectF(rect()), 7);
    if (underMouse()) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 6, 6);
        painter.fillPath(shape, Theme::hover());
    }
}

void LibraryRow::keyPressEvent(QKeyEvent* event) {
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void LibraryRow::contextMenuEvent(QContextMenuEvent* event) {
    // Popped up, not run in a loop of its own: nothing deleted meanwhile goes under this call.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(QStringLiteral("Remove…"), this, [this] {
        if (isVisible())
            Q_EMIT removeAsked();
    });
    menu->popup(event->globalPos());
}

LibraryView::LibraryView(AppModel& app, ChatWindow& chats, QWidget* parent)
    : QWidget(parent), app_(app), chats_(chats) {
    setAccessibleName(title());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* bar = new QHBoxLayout();
    bar->setContentsMargins(16, 8, 16, 0);
    bar->addStretch(1);
    paste_ = new QToolButton(this);
    paste_->setText(QStringLiteral("Paste text…"));
    paste_->setIcon(Symbols::icon(QStringLiteral("plus"), Theme::inkSecondary(), 14));
    paste_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    paste_->setAutoRaise(true);
    paste_->setToolTip(QStringLiteral("Add a text: paste it on a new text page"));
    connect(paste_, &QToolButton::clicked, this, [this] { app_.tabs().openDraft(); });
    bar->addWidget(paste_);
    column->addLayout(bar);

    auto* scroll = new QScrollArea(this);
    scroll->setAccessibleName(QStringLiteral("Your texts"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    column_ = new SettingsColumn(scroll);
    scroll->setWidget(column_);
    new ScrollEdgeFade(*scroll, Theme::canvas());
    focusWhenEmpty(*scroll);
    column->addWidget(scroll, 1);

    // A new profile (saved in the settings) is a new load key.
    connect(&app_, &AppModel::profileChanged, this, [this] {
        if (isVisible())
            load();
    });
    connect(&app_, &AppModel::profileLoadedChanged, this, &LibraryView::rebuild);
}

void LibraryView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (event->spontaneous())
        return;
    ++shown_;
    load();
}

void LibraryView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous())
        load_.cancel();
}

void LibraryView::load() {
    load_.run(
        this,
        [api = app_.api()](std::stop_token stop) {
            return decodeLibrary(api->get<JSONValue>("GET", "materials", {}, stop, replyLimit<Library>));
        },
        [this](Library library) {
            materials_ = std::move(library.materials);
            failure_.reset();
            rebuild();
            Q_EMIT loaded();
        },
        [this](std::exception_ptr error) {
            failure_ = QString::fromStdString(learnerMessage(error));
            rebuild();
            Q_EMIT loaded();
        });
}

void LibraryView::rebuild() {
    QVBoxLayout* stack = column_->groups();
    // A row may be running the click or the menu that led here.
    while (QLayoutItem* item = stack->takeAt(0)) {
        retire(item->widget());
        delete item;
    }
    QWidget* parent = column_->stack();
    if (failure_) {
        auto* line = textLabel(*failure_, Theme::font(12), Theme::inkMuted(), parent);
        line->setObjectName(QStringLiteral("failure"));
        line->setWordWrap(true);
        stack->addWidget(line);
        makeAlert(*line);
    }
    if (materials_.empty() && !failure_ && !app_.profile() && app_.profileLoaded()) {
        auto* hint = textLabel(QStringLiteral("Save your profile in Settings; your first texts appear here."),
                               Theme::font(13.5), Theme::inkMuted(), parent);
        hint->setObjectName(QStringLiteral("hint"));
        hint->setWordWrap(true);
        stack->addWidget(hint);
    }
    for (const LibrarySection& section : librarySections(materials_)) {
        auto* group = new QWidget(parent);
        group->setAccessibleName(section.title);
        auto* box = new QVBoxLayout(group);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(8);
        auto* heading = textLabel(section.title, Theme::font(12, QFont::DemiBold), Theme::inkMuted(), group);
        heading->setObjectName(QStringLiteral("sectionTitle"));
        heading->setContentsMargins(16, 0, 16, 0);
        box->addWidget(heading);
        for (const MaterialSummary& material : section.items) {
            auto* row = new LibraryRow(app_, material, group);
            connect(row, &LibraryRow::clicked, this, [this, id = q(material.id)] {
                app_.tabs().open(id);
                if (QWidget* window = this->window())
                    window->activateWindow();
            });
            connect(row, &LibraryRow::removeAsked, this, [this, material] { askRemoval(material); });
            box->addWidget(row);
        }
        stack->addWidget(group);
    }
    for (QWidget* widget : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (stack->indexOf(widget) >= 0)
            widget->show();
}

QStringList LibraryView::lines() const {
    QStringList lines;
    for (int index = 0; index < column_->groups()->count(); ++index) {
        QWidget* widget = column_->groups()->itemAt(index)->widget();
        if (auto* label = qobject_cast<QLabel*>(widget))
            lines << label->text();
        else if (widget)
            lines << widget->findChild<QLabel*>(QStringLiteral("sectionTitle"))->text();
    }
    return lines;
}

std::vector<LibraryRow*> LibraryView::rows() const {
    std::vector<LibraryRow*> rows;
    for (int index = 0; index < column_->groups()->count(); ++index)
        if (QWidget* widget = column_->groups()->itemAt(index)->widget())
            for (auto* row : widget->findChildren<LibraryRow*>(Qt::FindDirectChildrenOnly))
                rows.push_back(row);
    return rows;
}

void LibraryView::askRemoval(const MaterialSummary& material) {
    if (confirmation_)
        confirmation_->deleteLater();
    auto* box = new QMessageBox(this);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setTextFormat(Qt::PlainText);
    box->setText(QStringLiteral("Remove \u201C") + q(material.title) + QStringLiteral("\u201D?"));
    box->setInformativeText(QStringLiteral(
        "Its chat and the examples it gave your cards go too. Cards with no other example go as well."));
    QPushButton* confirm = box->addButton(QStringLiteral("Remove"), QMessageBox::DestructiveRole);
    box->addButton(QMessageBox::Cancel);
    box->setDefaultButton(QMessageBox::Cancel);
    connect(confirm, &QPushButton::clicked, this, [this, material] { remove(material); });
    confirmation_ = box;
    box->open();
}

// The removal is not tied to the pane: it finishes its steps in the application even when the pane is
// gone, and updates the pane's list only while the pane lives.
void LibraryView::remove(const MaterialSummary& material) {
    QPointer<LibraryView> view(this);
    AppModel* app = &app_;
    QPointer<ChatWindow> chats(&chats_);
    async::start(
        &app_, {}, {},
        [api = app_.api(), id = material.id](std::stop_token stop) { api->deleteMaterial(id, stop); },
        [view, app, chats, id = q(material.id)] {
            if (view) {
                std::erase_if(view->materials_, [&](const MaterialSummary& m) { return q(m.id) == id; });
                view->rebuild();
            }
            app->tabs().close(Tab::of(id));
            if (chats)
                chats->kept().erase(id);
            app->refreshBag();
        },
        [app](std::exception_ptr error) { app->showFailure(error); });
}

void LibraryView::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Theme::canvas());
}

} // namespace vesk
