#pragma once
// One picture the service drew, under its target-language caption and meaning, with the tutor's note.

#include "components/ComponentContext.h"
#include "harness/props/Picture.h"

#include <QWidget>

namespace vesk {

class AppModel;
class LibraryImageView;
class ResolverRefs;

class PictureView final : public QWidget {
    Q_OBJECT

public:
    // Pictures stand at most this high.
    static constexpr double pictureHeight = 260;

    PictureView(AppModel& app, const Picture& props, const ComponentContext& context, ResolverRefs* refs,
                QWidget* parent = nullptr);

    LibraryImageView* picture() const { return picture_; }

private:
    LibraryImageView* picture_;
};

} // namespace vesk
