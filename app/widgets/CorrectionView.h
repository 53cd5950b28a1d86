#pragma once
// What the learner wrote against the corrected sentence as one word diff (inserted words green, removed words
// red and struck), the more natural phrasing and one note per fix. The spoken word of the corrected sentence
// is highlighted inside the diff through a token map.

#include "components/ComponentContext.h"
#include "harness/props/Correction.h"
#include "text/AttributedText.h"

#include <QString>
#include <QWidget>
#include <optional>
#include <vector>

namespace vesk::correction {

struct Token {
    QString text;
    TextRange range;
    bool operator==(const Token&) const = default;
};

// A corrected token's range in the spoken sentence and where the diff shows it.
struct MapEntry {
    TextRange spoken;
    TextRange shown;
    bool operator==(const MapEntry&) const = default;
};

struct Diff {
    AttributedText text;
    std::vector<MapEntry> map;
};

// Runs of letters, marks, digits and apostrophes, or single other non-blank characters.
std::vector<Token> tokenize(const QString& text);
// The diff of `wrote` against the spoken form of `fixed` (its references reduced to their words).
Diff diffText(const QString& wrote, const QString& fixed);
// The diff range that shows a range of the spoken sentence: from the first to the last token it touches.
std::optional<TextRange> shownRange(TextRange spoken, const std::vector<MapEntry>& map);
// The header title: "Correct", or the count of fixes.
QString title(bool ok, qsizetype fixes);

} // namespace vesk::correction

namespace vesk {

class AppModel;
class ResolverRefs;
class SelectableText;

class CorrectionView final : public QWidget {
    Q_OBJECT

public:
    CorrectionView(AppModel& app, Correction props, ComponentContext context, ResolverRefs* refs,
                   QWidget* parent = nullptr);
    ~CorrectionView() override;

    SelectableText* diffView() const { return diff_; }
    const correction::Diff& diff() const { return computed_; }

private:
    void follow();

    AppModel& app_;
    Correction props_;
    ComponentContext context_;
    QString spoken_;
    correction::Diff computed_;
    SelectableText* diff_;
};

} // namespace vesk
