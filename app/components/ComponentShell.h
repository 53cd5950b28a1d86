#pragma once

// The card every open widget is drawn in: the kind's mark, a header line, the widget's content below; with
// a main target-language text, Play (reads it aloud) and "Save to your bag" (a "save" turn quoting it).
// Also the one play/stop routine of widget texts.

#include "Theme.h"
#include "components/ComponentContext.h"
#include "components/WidgetMark.h"

#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;

namespace vesk {

class AppModel;
class ResolverRefs;

class ComponentShell final : public QWidget {
    Q_OBJECT
public:
    struct Main {
        QString text;
        float rate = 1;
        // When given, Play runs this instead of the default toggle…
        std::function<void()> play;
        // …and shows this state instead of asking the player.
        std::optional<bool> playing;
    };

    ComponentShell(AppModel& app, std::optional<WidgetMark> mark, ComponentContext context,
                   std::optional<Main> main, QWidget* header, QWidget* content, QWidget* parent = nullptr);
    ~ComponentShell() override;

    // Stops the slot when it speaks, plays the text on it otherwise; a failure becomes a notice.
    static void togglePlay(AppModel& app, const QString& text, const QString& slotKey, float rate);
    // Sends a "save" turn quoting the text (a message anchor whose text and sentence are the text).
    static void saveToBag(ChatModel* chat, const QString& messageID, const QString& text);

    // The state a widget's own play action shows.
    void setPlaying(std::optional<bool> playing);
    QString mainSlot() const { return context_.slotKey(QStringLiteral("main")); }
    QLabel* markView() const { return mark_; }
    Theme::PlayButton* playButton() const { return play_; }
    QAbstractButton* saveButton() const { return save_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refreshPlaying();

    AppModel& app_;
    ComponentContext context_;
    std::optional<Main> main_;
    QLabel* mark_ = nullptr;
    Theme::PlayButton* play_ = nullptr;
    QAbstractButton* save_ = nullptr;
};

// A view kept on one line at its natural size, cut at the tail with "…" when the room is narrower.
class OneLine final : public QWidget {
    Q_OBJECT
public:
    explicit OneLine(QWidget* content, QWidget* parent = nullptr);
    QWidget* content() const { return content_; }
    // The part of the content shown.
    int shownWidth() const;
    bool elided() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    static QString ellipsis() { return QStringLiteral("\u2026"); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void place();

    QWidget* clip_;
    QWidget* content_;
};

// The usual header, on one line: the title (it may hold references) and, when given, "·" and a detail.
class ComponentHeader final : public QWidget {
    Q_OBJECT
public:
    ComponentHeader(AppModel& app, ResolverRefs* refs, const QString& title, QWidget* detail = nullptr,
                    QWidget* parent = nullptr);
    QWidget* title() const { return title_; }
    QLabel* separator() const { return separator_; }
    OneLine* detail() const { return detail_; }

private:
    QWidget* title_;
    QLabel* separator_ = nullptr;
    OneLine* detail_ = nullptr;
};

} // namespace vesk
