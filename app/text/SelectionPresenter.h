#pragma once

// Where a selection inside the application goes: one presenter shows the floating selection widget with a
// menu of actions next to the selection, and closes it.

#include "text/AttributedText.h"

#include <QRect>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace vesk {

class AppModel;
class PreviewState;

// What an owner of a text offers for one selection.
struct SelectionMenu {
    AppModel* app = nullptr;
    QString text;
    // False for selections inside the application's own views.
    bool own = false;
    // The playback slot of the text the selection lies in, and the selection's offset in that text's plain
    // form, so that reading the selection aloud highlights the right words there.
    QString owner;
    int base = 0;
    std::function<void(const QString& action)> run;
    std::function<void()> ask;
    std::function<void(const QString& text, std::optional<TextRange> range)> pin;
    // The gloss preview of the text, started by the widget; none: the card shows no preview.
    std::shared_ptr<PreviewState> preview;
};

class SelectionPresenter {
public:
    virtual ~SelectionPresenter() = default;
    // Closes what is shown, then shows the menu next to `bounds`, kept within `area` (global coordinates).
    virtual void show(SelectionMenu menu, const QRect& bounds, const QRect& area) = 0;
    // Does nothing when nothing is shown.
    virtual void close() = 0;
    // The owner of the menu shown now (SelectionMenu::owner), nothing when nothing is shown.
    virtual std::optional<QString> shownOwner() const = 0;
    // Expires with the presenter: a text that may outlive it (a view deleted later, at quit) checks it.
    std::weak_ptr<const void> lifetime() const { return lifetime_; }

private:
    std::shared_ptr<const int> lifetime_ = std::make_shared<const int>(0);
};

// The presenter until the selection widget exists: it shows nothing, and keeps the last menu it was given.
class SilentSelectionPresenter final : public SelectionPresenter {
public:
    struct Shown {
        SelectionMenu menu;
        QRect bounds;
        QRect area;
    };

    void show(SelectionMenu menu, const QRect& bounds, const QRect& area) override;
    void close() override;
    std::optional<QString> shownOwner() const override;

    // What would be shown now (nothing after a close).
    const std::optional<Shown>& shown() const { return shown_; }
    // The last menu shown, kept across closes.
    const std::optional<Shown>& last() const { return last_; }
    int shows() const { return shows_; }
    int closes() const { return closes_; }

private:
    std::optional<Shown> shown_;
    std::optional<Shown> last_;
    int shows_ = 0;
    int closes_ = 0;
};

} // namespace vesk
