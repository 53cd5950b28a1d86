#pragma once
// A titled picture of a scene beside the words for what is in it, each with its meaning.

#include "components/ComponentContext.h"
#include "harness/props/SceneLabels.h"

#include <QWidget>

namespace vesk {

class AppModel;
class LibraryImageView;
class ResolverRefs;

class SceneView final : public QWidget {
    Q_OBJECT

public:
    // The picture stands at most this high, in a frame at most this wide.
    static constexpr double pictureHeight = 260;
    static constexpr int pictureWidth = 320;

    SceneView(AppModel& app, const SceneLabels& props, const ComponentContext& context, ResolverRefs* refs,
              QWidget* parent = nullptr);

    LibraryImageView* picture() const { return picture_; }
    // The column of words beside the picture.
    QWidget* words() const { return words_; }

private:
    LibraryImageView* picture_;
    QWidget* words_;
};

} // namespace vesk
