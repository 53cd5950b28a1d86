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

void makePlain(QLabel& label) {
    label.setTextFormat(Qt::PlainText);
}

QString plainToolTip(const QString& text) {
    return text.isEmpty() ? QString() : Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal);
}

} // namespace vesk
