#include "NoteAttributedText.h"

#include "Theme.h"
#include "components/RefRuns.h"

namespace vesk {

NoteAttributed noteAttributedText(const QString& note, const QColor& color, const RefResolver* resolver) {
    QTextBlockFormat paragraph;
    paragraph.setLineHeight(4, QTextBlockFormat::LineDistanceHeight);
    paragraph.setBottomMargin(8);
    QTextCharFormat prose;
    prose.setFont(Theme::font(13.5));
    prose.setForeground(color);
    QTextCharFormat target;
    target.setFont(Theme::readingFont(15));
    target.setForeground(Theme::nsInk());

    NoteAttributed out{AttributedText(paragraph), {}};
    auto appendTarget = [&](const QString& inner) {
        out.spans.push_back({out.text.length(), static_cast<int>(inner.size())});
        out.text.append(inner, target);
    };
    for (const auto& piece : CardRefs::pieces(note)) {
        if (const CardRefs::Ref* ref = piece.ref()) {
            const QString& shown = ref->shown;
            const bool run = shown.size() >= 3 && shown.startsWith(u'«') && shown.endsWith(u'»');
            const QString text = run ? shown.mid(1, shown.size() - 2) : shown;
            if (run)
                out.spans.push_back({out.text.length(), static_cast<int>(text.size())});
            appendRef(out.text, text, ref->key, resolver ? resolver->resolveTarget(ref->key) : std::nullopt,
                      run ? target : prose);
            continue;
        }
        QStringView rest(*piece.text());
        while (!rest.isEmpty()) {
            const auto open = rest.indexOf(u'«');
            const auto close = open < 0 ? -1 : rest.indexOf(u'»', open + 1);
            if (close < 0) {
                out.text.append(rest.toString(), prose);
                break;
            }
            out.text.append(rest.left(open).toString(), prose);
            appendTarget(rest.mid(open + 1, close - open - 1).toString());
            rest = rest.mid(close + 1);
        }
    }
    return out;
}

} // namespace vesk
