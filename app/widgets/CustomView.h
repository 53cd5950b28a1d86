#pragma once
// A card the tutor composes: a title over say, text, table, list and image blocks, one under the other.
// Every speakable piece plays on its own slot ("say2", "say2.w3", "table2.0.1", "list2.1", "list2.1.note",
// "image4", "text0"), so the spoken word lights up in exactly that piece.

#include "components/ComponentContext.h"
#include "harness/props/Custom.h"

#include <QString>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

namespace vesk::custom {

// What the widget plays and saves: the first say line, first list item or image caption, in block order.
std::optional<QString> mainText(const Custom& props);

} // namespace vesk::custom

namespace vesk {

class AppModel;
class ResolverRefs;

class CustomView final : public QWidget {
    Q_OBJECT

public:
    CustomView(AppModel& app, const Custom& props, const ComponentContext& context, ResolverRefs* refs,
               QWidget* parent = nullptr);
};

// A table block: headings, a rule across the whole grid, then the rows as they come (a short row leaves its
// last columns empty). String cells are speakable; note cells are the tutor's prose with their references
// reduced to their words.
class BlockTable final : public QWidget {
    Q_OBJECT

public:
    BlockTable(AppModel& app, const TableBlock& table, const ComponentContext& context, ResolverRefs* refs,
               const QString& slot, QWidget* parent = nullptr);

    QWidget* rule() const { return rule_; }
    // The cell at row `row` and column `column` of the body, or nullptr where the row is short.
    QWidget* cell(int row, int column) const;

private:
    QWidget* rule_;
};

// A say line word by word: each word over its gloss, wrapping; words with fewer than two entries are left out.
class WordForWord final : public QWidget {
    Q_OBJECT

public:
    WordForWord(AppModel& app, const std::vector<std::vector<std::string>>& words, const ComponentContext& context,
                ResolverRefs* refs, const QString& slot, QWidget* parent = nullptr);
};

} // namespace vesk
