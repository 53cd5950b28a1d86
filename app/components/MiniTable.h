#pragma once

// A compact named table whose target-language cells play on their own slots ("cell" row "." column).

#include "components/ComponentContext.h"

#include <QStringList>
#include <QWidget>

#include <vector>

namespace vesk {

class AppModel;
class ResolverRefs;
class SayText;

class MiniTable final : public QWidget {
    Q_OBJECT
public:
    // With `labels`, the first column holds plain labels rather than target-language text. A screen reader
    // reads the table as `name`.
    MiniTable(AppModel& app, ComponentContext context, ResolverRefs* refs, const QString& name,
              const QStringList& head, const std::vector<QStringList>& rows, bool labels, QWidget* parent = nullptr);

    // The slot name of a cell: "cell2.1" for row 2, column 1.
    static QString cellSlot(int row, int column);
    // The speakable text of a cell; nullptr for a label or a cell that does not exist.
    SayText* cell(int row, int column) const;
};

} // namespace vesk
