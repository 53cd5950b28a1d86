#include "bag/BagList.h"

#include "Retire.h"
#include "Theme.h"
#include "components/KindTag.h"
#include "components/LibraryImageView.h"
#include "components/ScrollEdgeFade.h"

#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>

#include <set>
#include <utility>

namespace vesk {

namespace {

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

constexpr int gap = 2;
constexpr int padX = 12;
constexpr int padY = 8;
constexpr int spacing = 12;

} // namespace

int BagListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(cards_.size());
}

QVariant BagListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const CardSummary& card = cards_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return q(card.front);
    case Qt::AccessibleDescriptionRole:
        return q(card.back);
    case IdRole:
        return q(card.id);
    case BackRole:
        return q(card.back);
    case KindRole:
        return q(card.kind);
    case HardRole:
        return card.hard;
    case ImageRole:
        return card.image ? QVariant(q(*card.image)) : QVariant();
    case ShownRole:
        return shown_ == card.id;
    default:
        return {};
    }
}

void BagListModel::setCards(std::vector<CardSummary> cards) {
    beginResetModel();
    cards_ = std::move(cards);
    endResetModel();
}

void BagListModel::setShown(std::optional<std::string> id) {
    if (shown_ == id)
        return;
    const std::optional<std::string> old = std::exchange(shown_, std::move(id));
    for (const auto& changed : {old, shown_})
        if (changed)
            if (const int row = rowOf(*changed); row >= 0)
                Q_EMIT dataChanged(index(row), index(row), {ShownRole});
}

int BagListModel::rowOf(const std::string& id) const {
    const auto found =
        std::find_if(cards_.begin(), cards_.end(), [&](const CardSummary& card) { return card.id == id; });
    return found == cards_.end() ? -1 : static_cast<int>(found - cards_.begin());
}

BagRowDelegate::BagRowDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

// As wide as the viewport: the list gives every row at least its width.
QSize BagRowDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    return {0, height};
}

void BagRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
    const QRect row = option.rect.adjusted(0, 0, 0, -gap);
    const bool shown = index.data(BagListModel::ShownRole).toBool();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(row).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    if (shown) {
        painter->fillPath(shape, Theme::card());
        painter->setPen(QPen(Theme::line(), 1));
        painter->drawPath(shape);
    } else if (option.state & QStyle::State_MouseOver) {
        painter->fillPath(shape, Theme::hover());
    }
    // The keyboard's row: the focus mark's ring.
    if (const auto* list = qobject_cast<const BagList*>(option.widget);
        list && list->marksCurrent() && (option.state & QStyle::State_HasFocus)) {
        QPainterPath ring;
        ring.addRoundedRect(QRectF(row).adjusted(1, 1, -1, -1), 5, 5);
        painter->strokePath(ring, QPen(Theme::accent(), 2));
    }

    int left = row.left() + padX;
    if (!index.data(BagListModel::ImageRole).isNull())
        left += pictureSide + spacing; // the list places the picture there

    const QString kind = index.data(BagListModel::KindRole).toString();
    const QSize tagSize = KindTag::sizeFor(kind);
    const int tagLeft = row.right() - padX - tagSize.width() + 1;
    KindTag::paint(*painter,
                   QRect(QPoint(tagLeft, row.top() + (row.height() - tagSize.height()) / 2), tagSize), kind);

    const int width = std::max(0, tagLeft - spacing - left);
    const QFont front = Theme::readingFont(15);
    const QFont small = Theme::font(12);
    const QFontMetrics frontMetrics(front);
    const QFontMetrics smallMetrics(small);
    const int textHeight = frontMetrics.height() + 2 + smallMetrics.height();
    int top = row.top() + (row.height() - textHeight) / 2;

    painter->setFont(front);
    painter->setPen(Theme::ink());
    painter->drawText(QRect(left, top, width, frontMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      frontMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight, width));
    top += frontMetrics.height() + 2;

    painter->setFont(small);
    const QString hard = QStringLiteral("hard");
    const bool isHard = index.data(BagListModel::HardRole).toBool();
    const int hardWidth = isHard ? smallMetrics.horizontalAdvance(hard) + 8 : 0;
    const QString back = smallMetrics.elidedText(index.data(BagListModel::BackRole).toString(),
                                                 Qt::ElideRight, std::max(0, width - hardWidth));
    painter->setPen(Theme::inkMuted());
    const QRect backRect(left, top, width, smallMetrics.height());
    painter->drawText(backRect, Qt::AlignLeft | Qt::AlignVCenter, back);
    if (isHard) {
        painter->setPen(Theme::bad());
        const int after = back.isEmpty() ? 0 : smallMetrics.horizontalAdvance(back) + 8;
        painter->drawText(backRect.adjusted(after, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, hard);
    }
    painter->restore();
}

BagList::BagList(AppModel& app, BagListModel& model, QWidget* parent) : QListView(parent), app_(app) {
    setModel(&model);
    setItemDelegate(new BagRowDelegate(this));
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFrameShape(QFrame::NoFrame);
    // The rows keep 12 px from the scroll bar, as from the column's other edges.
    setViewportMargins(0, 0, 12, 0);
    setMouseTracking(true);
    new ScrollEdgeFade(*this, Theme::canvas());
    viewport()->setAttribute(Qt::WA_Hover);
    viewport()->setAutoFillBackground(false);
    setAccessibleName(QStringLiteral("Cards"));
    connect(this, &QListView::clicked, this, [this](const QModelIndex& index) {
        Q_EMIT cardClicked(index.data(BagListModel::IdRole).toString());
    });
    connect(&model, &QAbstractItemModel::modelReset, this, [this] {
        // Pictures belong to the cards now loaded.
        for (auto& [id, picture] : pictures_)
            retire(picture);
        pictures_.clear();
        placePictures();
        followShown();
    });
    connect(&model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex&, const QModelIndex&, const QList<int>& roles) {
                if (roles.contains(BagListModel::ShownRole))
                    followShown();
            });
}

void BagList::followShown() {
    const auto& model = static_cast<const BagListModel&>(*this->model());
    if (!model.shown())
        return;
    if (const int row = model.rowOf(*model.shown()); row >= 0 && currentIndex().row() != row)
        setCurrentIndex(model.index(row));
}

std::vector<LibraryImageView*> BagList::pictures() const {
    std::vector<LibraryImageView*> shown;
    for (const auto& [id, picture] : pictures_)
        if (picture)
            shown.push_back(picture);
    return shown;
}

void BagList::contextMenuEvent(QContextMenuEvent* event) {
    const QModelIndex index = indexAt(event->pos());
    if (!index.isValid())
        return;
    // Popped up, not run in a loop of its own: nothing the app deletes meanwhile goes under this call.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(QStringLiteral("Delete card…"), this,
                    [this, id = index.data(BagListModel::IdRole).toString()] {
                        if (isVisible())
                            Q_EMIT deleteAsked(id);
                    });
    menu->popup(event->globalPos());
}

void BagList::keyPressEvent(QKeyEvent* event) {
    keyed_ = true;
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Select:
        if (plain && currentIndex().isValid()) {
            Q_EMIT cardClicked(currentIndex().data(BagListModel::IdRole).toString());
            return;
        }
        break;
    default:
        break;
    }
    QListView::keyPressEvent(event);
    // The mark may have come with this key.
    if (currentIndex().isValid())
        update(currentIndex());
}

void BagList::mousePressEvent(QMouseEvent* event) {
    keyed_ = false;
    QListView::mousePressEvent(event);
}

void BagList::focusInEvent(QFocusEvent* event) {
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
        keyed_ = event->reason() != Qt::MouseFocusReason;
    QListView::focusInEvent(event);
}

void BagList::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    placePictures();
}

void BagList::scrollContentsBy(int dx, int dy) {
    QListView::scrollContentsBy(dx, dy);
    placePictures();
}

void BagList::updateGeometries() {
    QListView::updateGeometries();
    placePictures();
}

void BagList::placePictures() {
    std::set<std::string> onScreen;
    const QRect area = viewport()->rect();
    const int rows = model() ? model()->rowCount() : 0;
    QModelIndex index = indexAt(QPoint(area.left() + 1, area.top() + 1));
    if (!index.isValid() && rows > 0 && visualRect(model()->index(0, 0)).intersects(area))
        index = model()->index(0, 0);
    for (; index.isValid(); index = index.siblingAtRow(index.row() + 1)) {
        const QRect rect = visualRect(index);
        if (!rect.intersects(area))
            break;
        const QVariant image = index.data(BagListModel::ImageRole);
        if (image.isNull())
            continue;
        const std::string id = index.data(BagListModel::IdRole).toString().toStdString();
        onScreen.insert(id);
        QPointer<LibraryImageView>& picture = pictures_[id];
        if (!picture) {
            picture = new LibraryImageView(app_, image.toString(),
                                           LibraryImageView::Style::square(BagRowDelegate::pictureSide),
                                           viewport());
            picture->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        const int side = BagRowDelegate::pictureSide;
        picture->setGeometry(rect.left() + padX, rect.top() + (rect.height() - gap - side) / 2, side, side);
        picture->show();
    }
    for (auto it = pictures_.begin(); it != pictures_.end();) {
        if (onScreen.contains(it->first)) {
            ++it;
            continue;
        }
        retire(it->second);
        it = pictures_.erase(it);
    }
}

} // namespace vesk
