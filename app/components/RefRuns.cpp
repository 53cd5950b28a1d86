#include "RefRuns.h"

#include "Theme.h"

namespace vesk {

void appendRef(AttributedText& out, const QString& text, const QString& key,
               const std::optional<RefTarget>& target, const QTextCharFormat& format) {
    if (!target) {
        out.append(text, format);
        return;
    }
    QTextCharFormat link = format;
    const QColor tint = Theme::kindTint(target->kind).ink;
    link.setForeground(tint);
    link.setFontUnderline(true);
    link.setUnderlineColor(tint);
    link.setProperty(cardRefProperty, key);
    out.append(text, link);
    out.appendBadge(target->bagged ? QStringLiteral("checkmark") : QStringLiteral("plus.circle"), tint, link);
}

void appendWithRefs(AttributedText& out, const QString& text, const QTextCharFormat& format,
                    const TextRefs* refs) {
    for (const RefPiece& piece : refPieces(text)) {
        if (!piece.key)
            out.append(piece.text, format);
        else
            appendRef(out, piece.text, *piece.key, refs ? refs->resolve(*piece.key) : std::nullopt, format);
    }
}

} // namespace vesk

namespace vesk {

// Interim: until the chat's CardRefs lands, references are read here with the same grammar.
std::vector<RefPiece> refPieces(const QString& text) {
    static const QString marker = QStringLiteral("](card:");
    if (!text.contains(marker))
        return {{text, std::nullopt}};
    std::vector<RefPiece> pieces;
    QString plain;
    qsizetype at = 0;
    while (at < text.size()) {
        const qsizetype open = text.indexOf(u'[', at);
        if (open < 0)
            break;
        const qsizetype close = text.indexOf(u']', open + 1);
        const bool isRef = close >= 0 && QStringView(text).mid(close).startsWith(marker);
        const qsizetype end = isRef ? text.indexOf(u')', close + marker.size()) : -1;
        const QStringView shown = QStringView(text).mid(open + 1, close - open - 1);
        const QStringView key = end < 0 ? QStringView() : QStringView(text).mid(close + marker.size(), end - close - marker.size());
        auto breaks = [](QStringView s) { return s.contains(u'\n') || s.contains(u'\r'); };
        if (!isRef || end < 0 || shown.contains(u'[') || breaks(shown) || breaks(key)) {
            plain += QStringView(text).mid(at, open + 1 - at);
            at = open + 1;
            continue;
        }
        plain += QStringView(text).mid(at, open - at);
        if (!plain.isEmpty())
            pieces.push_back({std::exchange(plain, {}), std::nullopt});
        pieces.push_back({shown.toString(), key.trimmed().toString().toLower()});
        at = end + 1;
    }
    plain += QStringView(text).mid(at);
    if (!plain.isEmpty())
        pieces.push_back({plain, std::nullopt});
    return pieces;
}

QString refPlainText(const QString& text) {
    QString out;
    for (const RefPiece& piece : refPieces(text))
        out += piece.text;
    return out;
}

} // namespace vesk

namespace vesk {

SelectableText* makeRefText(SelectionPresenter& presenter, const QString& text, const QFont& font,
                            const QColor& color, TextRefs* refs, bool wraps, QWidget* parent) {
    QTextCharFormat format;
    format.setFont(font);
    format.setForeground(color);
    AttributedText shown;
    appendWithRefs(shown, text, format, refs);
    auto* view = new SelectableText(presenter, parent);
    view->setWraps(wraps);
    view->setRefs(refs);
    view->setText(shown);
    return view;
}

} // namespace vesk
