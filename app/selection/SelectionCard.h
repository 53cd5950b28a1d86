#pragma once

// The card of the selection widget: one row of tools (play, the actions that take a selection, Ask…,
// Copy, and save on the far side) that shows as many tools as fit and puts the rest behind "⋯"; the
// read-aloud panel once the learner plays the text; and the gloss preview, which it follows phase by
// phase. It measures itself (as wide as its content asks, at most `maxWidth`) and reports every new size,
// so that its window can be placed again. Every button calls back into the widget.

#include "selection/SelectionLayout.h"
#include "state/PreviewState.h"
#include "text/AttributedText.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QBoxLayout;
class QLabel;

namespace vesk {

class AppModel;
class FlowLayout;
class Listening;

namespace Theme {
class PlayButton;
}

// A plain tool button: the title and, beside it on its baseline, the key that takes it.
class SelectionToolButton final : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int height = 28;

    // `key` is drawn unless it is empty or "space".
    SelectionToolButton(QString title, QString key, QString tip, QWidget* parent = nullptr);

    const QString& title() const { return title_; }
    // The key as drawn (empty when none is drawn).
    const QString& shownKey() const { return key_; }
    void setSelected(bool selected);
    bool selected() const { return selected_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    QString title_;
    QString key_;
    bool selected_ = false;
    bool hovered_ = false;
};

class SelectionCard final : public QWidget {
    Q_OBJECT
public:
    struct Callbacks {
        std::function<void(const Action&)> tap;
        // Empty: no "Ask…" tool.
        std::function<void()> ask;
        std::function<void()> copy;
        // Empty: the gloss offers no pinning.
        std::function<void(const QString& text, std::optional<TextRange> range)> pin;
    };

    static constexpr int radius = 10;
    static constexpr int rowPadding = 8;
    static constexpr int toolSpacing = 2;
    static constexpr int saveGap = 16;
    static constexpr int sectionPadding = 16;
    static constexpr int shimmerWidth = 320;
    static constexpr int shimmerMaxWidth = 540;

    // `preview` (may be null) is followed for its life; `listening` must outlive the card.
    SelectionCard(AppModel& app, SelectionLayout layout, int maxWidth, PreviewState* preview, QString source,
                  Listening& listening, Callbacks callbacks, QWidget* parent = nullptr);
    ~SelectionCard() override;

    // The width the content asks for (before the limit), and the size last measured.
    int idealWidth() const;
    QSize measured() const { return measured_; }
    // Measures now: the width, the tools that fit, the height; reports a new size (queued).
    void relayout();

    // The tools in order (actions, Ask…, Copy); the first `inlineCount()` sit in the row.
    const std::vector<SelectionToolButton*>& tools() const { return tools_; }
    int inlineCount() const { return inline_; }
    SelectionToolButton* moreButton() const { return more_; }
    SelectionToolButton* saveButton() const { return save_; }
    Theme::PlayButton* playButton() const { return play_; }
    bool moreOpen() const { return moreOpen_; }
    void setMoreOpen(bool open);
    // The overflow list, the read-aloud section and the preview section, shown or not.
    QWidget* overflow() const { return overflow_; }
    QWidget* listenSection() const { return listen_; }
    QWidget* previewSection() const { return preview_; }
    // What the preview section shows now: a Shimmer, the failure line or the gloss view.
    QWidget* previewContent() const { return previewContent_; }
    // The width a row showing the first `n` tools asks for.
    int rowWidth(int n) const;

Q_SIGNALS:
    // The card's size changed; delivered after the current event.
    void sizeChanged(QSize size);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent*) override;

private:
    SelectionToolButton* addTool(QString title, QString key, QString tip, std::function<void()> press);
    void arrangeRow(int count);
    void showPhase();
    void showListening();
    void schedule();
    int previewIdeal() const;

    AppModel& app_;
    SelectionLayout layout_;
    int maxWidth_;
    QPointer<PreviewState> previewState_;
    QString source_;
    Listening& listening_;
    Callbacks callbacks_;

    QWidget* row_ = nullptr;
    QBoxLayout* rowLine_ = nullptr;
    FlowLayout* flow_ = nullptr;
    QWidget* overflow_ = nullptr;
    Theme::PlayButton* play_ = nullptr;
    std::vector<SelectionToolButton*> tools_;
    SelectionToolButton* more_ = nullptr;
    SelectionToolButton* save_ = nullptr;
    QWidget* listen_ = nullptr;
    QWidget* preview_ = nullptr;
    QWidget* previewContent_ = nullptr;
    std::optional<PreviewState::Phase> shownPhase_;

    int inline_ = -1;
    bool moreOpen_ = false;
    bool scheduled_ = false;
    QSize measured_;
    QSize reported_;
};

// The card inside the panel: 10 px of room on every side for its shadow.
class SelectionRoot final : public QWidget {
    Q_OBJECT
public:
    static constexpr int padding = 10;
    explicit SelectionRoot(SelectionCard* card, QWidget* parent = nullptr);
    SelectionCard* card() const { return card_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    SelectionCard* card_;
};

} // namespace vesk
