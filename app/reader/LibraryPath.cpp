#include "reader/LibraryPath.h"

#include "Symbols.h"
#include "Theme.h"
#include "state/AppModel.h"
#include "state/ChatModel.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vesk {

namespace {

const QString placeSeparator = QStringLiteral(" \u203A ");
constexpr double chevronSide = 10.5;
constexpr int barHeight = 20;
constexpr int barSpacing = 4;

QString joined(const LibraryPlace& place, const QString& separator) {
    QStringList names;
    for (const auto& name : place)
        names << QString::fromStdString(name);
    return names.join(separator);
}

// The names joined with U+0000, so that a place sorts before every longer place that begins with it.
std::string sortKey(const LibraryPlace& place) {
    std::string key;
    for (std::size_t i = 0; i < place.size(); ++i) {
        if (i)
            key.push_back('\0');
        key += place[i];
    }
    return key;
}

const Material* subjectMaterial(const ChatModel& chat) {
    return std::get_if<Material>(&chat.subject());
}

} // namespace

LibraryPlace splitPath(const QString& words) {
    LibraryPlace place;
    for (const QString& piece :
         words.split(QRegularExpression(QStringLiteral("[>\u203A]")), Qt::SkipEmptyParts)) {
        qsizetype start = 0;
        qsizetype end = piece.size();
        auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
        while (start < end && blank(piece[start]))
            ++start;
        while (end > start && blank(piece[end - 1]))
            --end;
        if (end > start)
            place.push_back(piece.mid(start, end - start).toStdString());
    }
    return place;
}

std::vector<LibraryPlace> usedPlaces(const Library& library) {
    std::vector<LibraryPlace> places;
    for (const auto& material : library.materials)
        if (!material.path.empty())
            places.push_back(material.path);
    // QString compares UTF-16 code units, never the locale.
    std::sort(places.begin(), places.end(), [](const LibraryPlace& a, const LibraryPlace& b) {
        return QString::fromStdString(sortKey(a)) < QString::fromStdString(sortKey(b));
    });
    places.erase(std::unique(places.begin(), places.end()), places.end());
    return places;
}

std::vector<LibraryPlace> otherPlaces(const std::vector<LibraryPlace>& places, const LibraryPlace& own) {
    std::vector<LibraryPlace> others;
    std::copy_if(places.begin(), places.end(), std::back_inserter(others),
                 [&](const LibraryPlace& place) { return place != own; });
    return others;
}

PathPopover::PathPopover(ChatModel& chat, QWidget* parent) : Popover(parent), chat_(chat) {
    setAccessibleName(QStringLiteral("Place in your library"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(12);
    column->addWidget(
        mutedLabel(QStringLiteral("Place in your library"), Theme::font(12, QFont::DemiBold), this));

    field_ = new QLineEdit(this);
    field_->setAccessibleName(QStringLiteral("Place"));
    field_->setPlaceholderText(QStringLiteral("Dutch > Inburgering > A2"));
    field_->setFont(Theme::font(13.5));
    field_->setFrame(false);
    field_->setFixedHeight(28);
    field_->setTextMargins(8, 0, 8, 0);
    field_->setStyleSheet(
        QStringLiteral("QLineEdit { background: %1; border-radius: 5px; }").arg(Theme::fill().name()));
    if (const Material* material = subjectMaterial(*chat_))
        field_->setText(joined(material->path, QStringLiteral(" > ")));
    connect(field_, &QLineEdit::returnPressed, this, [this] { placeAt(splitPath(field_->text())); });
    column->addWidget(field_);

    list_ = new QVBoxLayout;
    list_->setSpacing(2);
    column->addLayout(list_);

    loading_.run(
        this, [api = chat_->app().api()](std::stop_token stop) { return api->fetchLibrary(stop); },
        [this](Library library) { showPlaces(usedPlaces(library)); },
        [this](std::exception_ptr) { showPlaces({}); }); // without the library only the field works
}

std::vector<QAbstractButton*> PathPopover::placeButtons() const {
    std::vector<QAbstractButton*> buttons;
    for (int i = 0; i < list_->count(); ++i)
        if (auto* button = qobject_cast<QAbstractButton*>(list_->itemAt(i)->widget()))
            buttons.push_back(button);
    return buttons;
}

void PathPopover::showPlaces(std::vector<LibraryPlace> places) {
    places_ = std::move(places);
    const Material* material = subjectMaterial(*chat_);
    for (const auto& place : otherPlaces(places_, material ? material->path : LibraryPlace{})) {
        auto* row = new PopoverRow(joined(place, placeSeparator), 12, 20, 3, this);
        connect(row, &QAbstractButton::clicked, this, [this, place] { placeAt(place); });
        list_->addWidget(row);
    }
    Q_EMIT placesLoaded();
}

void PathPopover::placeAt(const LibraryPlace& place) {
    const Material* material = subjectMaterial(*chat_);
    if (!material || place.empty() || place == material->path) {
        close();
        return;
    }
    MaterialPatch patch;
    patch.path = place;
    QPointer<PathPopover> self(this);
    ChatModel* chat = chat_.get();
    async::start(
        chat, {}, {},
        [api = chat->app().api(), id = material->id, patch](std::stop_token stop) {
            return api->updateMaterial(id, patch, stop);
        },
        [chat, self](Material updated) {
            chat->setSubject(std::move(updated));
            if (self)
                self->close();
        },
        [chat](std::exception_ptr error) { chat->app().showFailure(error); });
}

MaterialPathBar::MaterialPathBar(ChatModel& chat, const Material& material, QWidget* parent)
    : QAbstractButton(parent), chat_(chat) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setToolTip(QStringLiteral("Where this text sits in your library: click to move it"));
    setFont(Theme::font(12));
    setFixedHeight(barHeight);
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, &MaterialPathBar::openPopover);
    connect(chat_.get(), &ChatModel::subjectChanged, this, [this] {
        if (const auto* shown = std::get_if<Material>(&chat_->subject()); shown && shown->id == material_.id)
            setMaterial(*shown);
    });
    setMaterial(material);
}

void MaterialPathBar::setMaterial(const Material& material) {
    material_ = material;
    setAccessibleName(QStringLiteral("Library place: ") + joined(material_.path, placeSeparator) +
                      placeSeparator + QString::fromStdString(material_.title));
    applyVisibility();
    updateGeometry();
    update();
}

void MaterialPathBar::applyVisibility() {
    // A parentless bar would become a window when shown.
    if (material_.path.empty())
        hide();
    else if (parentWidget())
        show();
}

bool MaterialPathBar::event(QEvent* event) {
    if (event->type() == QEvent::ParentChange)
        applyVisibility();
    return QAbstractButton::event(event);
}

std::vector<MaterialPathBar::Piece> MaterialPathBar::pieces() const {
    std::vector<Piece> pieces;
    for (const auto& name : material_.path) {
        pieces.push_back({QString::fromStdString(name), Theme::inkMuted(), false});
        pieces.push_back({{}, Theme::lineStrong(), true});
    }
    pieces.push_back({QString::fromStdString(material_.title), Theme::inkSecondary(), false});
    return pieces;
}

QSize MaterialPathBar::sizeHint() const {
    const QFontMetricsF metrics(font());
    double width = 2 * leadingOutset;
    const auto all = pieces();
    for (std::size_t i = 0; i < all.size(); ++i)
        width +=
            (all[i].chevron ? chevronSide : metrics.horizontalAdvance(all[i].text)) + (i ? barSpacing : 0);
    return {int(std::ceil(width)), barHeight};
}

QSize MaterialPathBar::minimumSizeHint() const {
    return {2 * leadingOutset + 24, barHeight};
}

void MaterialPathBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (underMouse() || editing_)
        painter.fillPath(roundedPath(QRectF(rect()), 3), Theme::hover());
    const QFontMetricsF metrics(font());
    auto all = pieces();
    // Too wide: the longest texts give way in their middle until the line fits.
    auto widthOf = [&](const Piece& piece) {
        return piece.chevron ? chevronSide : metrics.horizontalAdvance(piece.text);
    };
    const double room = width() - 2 * leadingOutset;
    for (int round = 0; round < 32; ++round) {
        double total = barSpacing * double(all.size() - 1);
        for (const auto& piece : all)
            total += widthOf(piece);
        if (total <= room)
            break;
        auto longest = std::max_element(
            all.begin(), all.end(), [&](const Piece& a, const Piece& b) { return widthOf(a) < widthOf(b); });
        if (longest->chevron || longest->text.isEmpty())
            break;
        const double target = std::max(0.0, widthOf(*longest) - (total - room));
        const QString shorter = metrics.elidedText(longest->text, Qt::ElideMiddle, target);
        if (shorter == longest->text)
            break;
        longest->text = shorter;
    }
    double x = leadingOutset;
    const QRectF box(0, 0, width(), height());
    painter.setFont(font());
    for (const auto& piece : all) {
        if (piece.chevron) {
            const QPixmap symbol = Symbols::pixmap(QStringLiteral("chevron.compact.right"), piece.color,
                                                   chevronSide, devicePixelRatioF());
            painter.drawPixmap(QPointF(x, (box.height() - chevronSide) / 2), symbol);
        } else {
            painter.setPen(piece.color);
            painter.drawText(QRectF(x, 0, widthOf(piece) + 1, box.height()),
                             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, piece.text);
        }
        x += widthOf(piece) + barSpacing;
    }
}

void MaterialPathBar::openPopover() {
    if (editing_)
        return;
    auto* popover = new PathPopover(*chat_, this);
    popover_ = popover;
    editing_ = true;
    connect(popover, &Popover::closed, this, [this] {
        editing_ = false;
        update();
        Q_EMIT editingChanged(false);
    });
    popover->showBelow(this);
    Q_EMIT editingChanged(true);
}

} // namespace vesk
