#include "text/DataLabel.h"

#include <QLabel>
#include <QTextDocument>

namespace vesk {

QLabel* dataLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    makePlain(*label);
    label->setText(text);
    return label;
}

QLabel* cellLabel(const QString& text) {
    auto* label = new CellLabel;
    makePlain(*label);
    label->setText(text);
    return label;
}

void makePlain(QLabel& label) {
    label.setTextFormat(Qt::PlainText);
}

QString plainToolTip(const QString& text) {
    // A tooltip is drawn as rich text exactly when it might be: only then does the text need escaping.
    return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal) : text;
}

} // namespace vesk
