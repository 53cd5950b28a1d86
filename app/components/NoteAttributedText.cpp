#include "components/NoteAttributedText.h"

#include "Theme.h"
#include "components/ProseMarkdown.h"
#include "components/RefRuns.h"

namespace vesk {

namespace {

// Where a stretch of the prose (without its Markdown markers) landed in the attributed text. A reference
// is whole: a style that covers its start covers all of it.
struct Segment {
    int source;
    int sourceLength;
    int shown;
    int shownLength;
    bool whole;
};

QTextCharFormat styleFormat(ProseStyle::Kind kind) {
    QTextCharFormat format;
    switch (kind) {
    case ProseStyle::bold:
        format.setFontWeight(QFont::Bold);
        break;
    case ProseStyle::italic:
        format.setFontItalic(true);
        break;
    case ProseStyle::code:
        format.setFontFamilies(QStringList{QStringLiteral("DejaVu Sans Mono"), QStringLiteral("monospace")});
        format.setFontFixedPitch(true);
        break;
    }
    return format;
}

void applyStyles(AttributedText& text, const std::vector<ProseStyle>& styles, const std::vector<Segment>& segments) {
    for (const ProseStyle& style : styles) {
        const QTextCharFormat format = styleFormat(style.kind);
        for (const Segment& segment : segments) {
            if (segment.whole) {
                if (style.range.contains(segment.source))
                    text.mergeFormat({segment.shown, segment.shownLength}, format);
                continue;
            }
            const int start = std::max(style.range.start, segment.source);
            const int end = std::min(style.range.end(), segment.source + segment.sourceLength);
            if (start < end)
                text.mergeFormat({segment.shown + start - segment.source, end - start}, format);
        }
    }
}

} // namespace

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

    const ProseMarkdown marked = proseMarkdown(note);
    const QString& source = marked.text;
    NoteAttributed out{AttributedText(paragraph), {}};
    std::vector<Segment> segments;
    int cursor = 0;
    auto append = [&](int from, int length, const QTextCharFormat& format) {
        if (length <= 0)
            return;
        if (!marked.styles.empty())
            segments.push_back({from, length, out.text.length(), length, false});
        out.text.append(source.mid(from, length), format);
    };
    for (const auto& piece : CardRefs::pieces(source)) {
        if (const CardRefs::Ref* ref = piece.ref()) {
            const QString& shown = ref->shown;
            const bool run = shown.size() >= 3 && shown.startsWith(u'«') && shown.endsWith(u'»');
            const QString text = run ? shown.mid(1, shown.size() - 2) : shown;
            const int start = out.text.length();
            if (run)
                out.spans.push_back({start, static_cast<int>(text.size())});
            appendRef(out.text, text, ref->key, resolver ? resolver->resolveTarget(ref->key) : std::nullopt,
                      run ? target : prose);
            const auto length = static_cast<int>(
                CardRefs::regex()
                    .match(source, cursor, QRegularExpression::NormalMatch,
                           QRegularExpression::AnchorAtOffsetMatchOption)
                    .capturedLength());
            segments.push_back({cursor, length, start, out.text.length() - start, true});
            cursor += length;
            continue;
        }
        const int end = cursor + static_cast<int>(piece.text()->size());
        while (cursor < end) {
            const auto open = source.indexOf(u'«', cursor);
            const auto close = open < 0 || open >= end ? -1 : source.indexOf(u'»', open + 1);
            if (close < 0 || close >= end) {
                append(cursor, end - cursor, prose);
                cursor = end;
                break;
            }
            append(cursor, static_cast<int>(open) - cursor, prose);
            const int inner = static_cast<int>(close - open - 1);
            out.spans.push_back({out.text.length(), inner});
            append(static_cast<int>(open) + 1, inner, target);
            cursor = static_cast<int>(close) + 1;
        }
    }
    applyStyles(out.text, marked.styles, segments);
    return out;
}

} // namespace vesk
