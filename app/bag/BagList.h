#pragma once

// The bag's list: a model of the loaded cards and a list view that paints a row per card on screen (front,
// back, the "hard" word and the kind tag), with the pictures of the rows on screen as the only row widgets.
// The shown card's row is drawn as selected; a row's context menu offers "Delete card…". From the keys, the
// arrows move the current row, marked while the keys lead, and Space or Return opens its card as a click
// does; the current row follows the shown card.

#include "service/Card.h"

#include <QAbstractListModel>
#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vesk {

class AppModel;
class LibraryImageView;

class BagListModel final : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { IdRole = Qt::UserRole + 1, BackRole, KindRole, HardRole, ImageRole, ShownRole };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    const std::vector<CardSummary>& cards() const { return cards_; }
    void setCards(std::vector<CardSummary> cards);
    // The row drawn as the shown card.
    void setShown(std::optional<std::string> id);
    const std::optional<std::string>& shown() const { return shown_; }
    // The row of a card, or -1.
    int rowOf(const std::string& id) const;

private:
    std::vector<CardSummary> cards_;
    std::optional<std::string> shown_;
};

// Paints a card's row in the bag's look; the picture, when the card has one, is the list's own widget.
class BagRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int height = 56;
    static constexpr int pictureSide = 36;

    explicit BagRowDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

class BagList final : public QListView {
    Q_OBJECT
public:
    BagList(AppModel& app, BagListModel& model, QWidget* parent = nullptr);

    // The picture widgets of the rows now placed, by card id.
    std::vector<LibraryImageView*> pictures() const;
    QRect rowRect(int row) const { return visualRect(model()->index(row, 0)); }
    // Whether the current row shows its mark: the list has the focus and the keys lead, not the mouse.
    bool marksCurrent() const { return hasFocus() && keyed_; }

Q_SIGNALS:
    void cardClicked(const QString& id);
    void deleteAsked(const QString& id);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void updateGeometries() override;

private:
    // Places a picture over each row on screen whose card has one, and lets the others go.
    void placePictures();
    // Makes the shown card's row the current one.
    void followShown();

    AppModel& app_;
    std::map<std::string, QPointer<LibraryImageView>> pictures_;
    bool keyed_ = false;
};

} // namespace vesk
