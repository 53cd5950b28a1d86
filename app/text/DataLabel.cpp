#include "text/DataLabel.h"

#include <QLabel>
#include <QStringList>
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

QString firstWords(const QString& text) {
    constexpr qsizetype most = 6;
    constexpr qsizetype longest = 40;
    const QStringList words = text.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QString out;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString longer = out.isEmpty() ? words[i] : out + QLatin1Char(' ') + words[i];
        if (i == most || (!out.isEmpty() && longer.size() > longest))
            return out + QStringLiteral("…");
        out = longer;
    }
    return out;
}

} // namespace vesk
