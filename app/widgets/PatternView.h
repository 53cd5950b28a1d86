#pragma once
// A sentence frame with gaps: the frame's words inline, each gap a column of candidate fillers over a hint,
// then sentences built on the frame.

#include "components/ComponentContext.h"
#include "harness/props/Pattern.h"

#include <QString>
#include <QWidget>

#include <variant>
#include <vector>

namespace vesk {

class AppModel;
class ResolverRefs;

class PatternView final : public QWidget {
    Q_OBJECT

public:
    // A piece of the split frame: frame text, or the index of a slot.
    using Piece = std::variant<QString, int>;

    PatternView(AppModel& app, const Pattern& props, const ComponentContext& context, ResolverRefs* refs,
                QWidget* parent = nullptr);

    // The frame split at every "___": a gap is its slot, or the text "___" when there is no such slot; the
    // text between gaps is trimmed of blanks and left out when empty.
    static std::vector<Piece> pieces(const Pattern& props);
    // The frame with each gap filled by its slot's first filler ("___" where there is no slot), untrimmed.
    static QString filled(const Pattern& props);
};

} // namespace vesk
