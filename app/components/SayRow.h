#pragma once

// A target-language line with its meaning: an optional picture, a play button, the line and its meaning
// flowing side by side, and a trailing view at the end of the row. The meaning line itself is MeanText.

#include "components/ComponentContext.h"
#include "Theme.h"

#include <QWidget>

#include <optional>

namespace vesk {

class AppModel;
class ResolverRefs;
class SayText;

class SayRow final : public QWidget {
    Q_OBJECT
public:
    struct Line {
        QString say;
        std::optional<QString> mean;
        QString slot;
        // A part of `say` to highlight.
        std::optional<QString> mark;
        float rate = 1;
        // A picture id.
        std::optional<QString> image;
    };

    SayRow(AppModel& app, ComponentContext context, ResolverRefs* refs, Line line, QWidget* trailing = nullptr,
           QWidget* parent = nullptr);
    ~SayRow() override;

    Theme::PlayButton* playButton() const { return play_; }
    SayText* sayText() const { return say_; }
    QWidget* meanText() const { return mean_; }

private:
    void refreshPlay();

    AppModel& app_;
    QString slotKey_;
    Theme::PlayButton* play_;
    SayText* say_;
    QWidget* mean_ = nullptr;
};

// The meaning line under a target-language line: small muted tutor text, references allowed.
class MeanText final : public QWidget {
    Q_OBJECT
public:
    MeanText(AppModel& app, ResolverRefs* refs, const QString& text, QWidget* parent = nullptr);
};

} // namespace vesk
