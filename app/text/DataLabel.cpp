#include "text/DataLabel.h"

#include <QLabel>

namespace vesk {

QLabel* dataLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    makePlain(*label);
    label->setText(text);
    return label;
}

void makePlain(QLabel& label) {
    label.setTextFormat(Qt::PlainText);
}

} // namespace vesk
