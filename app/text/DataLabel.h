#pragma once
// A label for text that is not ours: what the learner, the tutor or the service wrote. It is always drawn as
// plain text, whatever it looks like, so "<b>" shows as "<b>".

#include <QLabel>
#include <QString>

class QWidget;

namespace vesk {

// A new label showing `text` exactly as given.
QLabel* dataLabel(const QString& text = {}, QWidget* parent = nullptr);
// Makes `label` show its texts, now and later, exactly as given.
void makePlain(QLabel& label);
// A label in a cell of a table (setAccessibleTable): a class of our own, so that it is read as a cell.
class CellLabel final : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
};
// A new cell label showing `text` exactly as given.
QLabel* cellLabel(const QString& text);
// A tooltip that shows `text` exactly as given (tooltips guess their format otherwise).
QString plainToolTip(const QString& text);
// The first words of `text` (at most six, or about 40 characters, then "…"), which tell apart controls of
// the same name ("Play: Die Katze spielt").
QString firstWords(const QString& text);

} // namespace vesk
