#pragma once

// Where a material sits in the library: the path bar above the reader's title (the path's names and the
// title), and its popover, where the learner types a path ("A > B") or picks a place other materials use.

#include "Async.h"
#include "reader/Popover.h"
#include "state/ChatHold.h"

#include "service/Material.h"

#include <QAbstractButton>
#include <QPointer>

#include <string>
#include <vector>

class QLineEdit;
class QVBoxLayout;

namespace vesk {

class AppModel;
class ChatModel;

using LibraryPlace = std::vector<std::string>;

// The names typed into the field: cut at ">" and "›", each piece trimmed of spaces and tabs, blanks dropped.
LibraryPlace splitPath(const QString& words);
// The distinct non-empty paths of the library, ordered by their names joined with U+0000 (code units).
std::vector<LibraryPlace> usedPlaces(const Library& library);
// The places offered besides `own` (empty own: all of them).
std::vector<LibraryPlace> otherPlaces(const std::vector<LibraryPlace>& places, const LibraryPlace& own);

class PathPopover final : public Popover {
    Q_OBJECT
public:
    // Starts loading the library's places at once.
    PathPopover(ChatModel& chat, QWidget* parent = nullptr);

    QLineEdit* field() const { return field_; }
    const std::vector<LibraryPlace>& places() const { return places_; }
    // The buttons of the other places, in order.
    std::vector<QAbstractButton*> placeButtons() const;
    // Saves the material at `place`, or only closes when there is nothing to change.
    void placeAt(const LibraryPlace& place);

Q_SIGNALS:
    void placesLoaded();

private:
    void showPlaces(std::vector<LibraryPlace> places);

    ChatHold chat_;
    QLineEdit* field_;
    QVBoxLayout* list_;
    std::vector<LibraryPlace> places_;
    RequestSlot loading_;
};

// The material's path and title as a button; hidden while the path is empty. It follows the chat's subject.
class MaterialPathBar final : public QAbstractButton {
    Q_OBJECT
public:
    // The label starts this far inside the button: place the bar this far before the text column.
    static constexpr int leadingOutset = 4;

    MaterialPathBar(ChatModel& chat, const Material& material, QWidget* parent = nullptr);

    void setMaterial(const Material& material);
    const Material& material() const { return material_; }
    // The open popover, while it shows.
    PathPopover* popover() const { return editing_ ? popover_.data() : nullptr; }
    bool editing() const { return editing_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void editingChanged(bool editing);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent*) override { update(); }
    void leaveEvent(QEvent*) override { update(); }

private:
    struct Piece {
        QString text;
        QColor color;
        bool chevron = false;
    };
    std::vector<Piece> pieces() const;
    void applyVisibility();
    void openPopover();

    ChatHold chat_;
    Material material_;
    QPointer<PathPopover> popover_;
    bool editing_ = false;
};

} // namespace vesk
