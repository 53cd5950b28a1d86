#include "components/RefRuns.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QUrl>

namespace vesk {

static_assert(cardRefProperty == CardRefs::keyProperty, "the text view finds references by the chat's key");

void appendRef(AttributedText& out, const QString& shown, const QString& key,
               const std::optional<CardRefs::Target>& target, const QTextCharFormat& format) {
    if (!target) {
        out.append(shown, format);
        return;
    }
    // The chat writes a reference into a document: read its runs back.
    QTextDocument scratch;
    QTextCursor cursor(&scratch);
    CardRefs::insertReference(cursor, shown, key, target, format);
    for (auto it = scratch.begin().begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        const QTextCharFormat run = fragment.charFormat();
        if (!run.isImageFormat()) {
            out.append(fragment.text(), run);
            continue;
        }
        const QTextImageFormat image = run.toImageFormat();
        const QImage picture = scratch.resource(QTextDocument::ImageResource, QUrl(image.name())).value<QImage>();
        for (int i = 0; i < fragment.length(); ++i)
            out.appendBadge(image, picture);
    }
}

void appendWithRefs(AttributedText& out, const QString& text, const QTextCharFormat& format,
                    const RefResolver* resolver) {
    for (const auto& piece : CardRefs::pieces(text)) {
        if (const QString* plain = piece.text())
            out.append(*plain, format);
        else
            appendRef(out, piece.ref()->shown, piece.ref()->key,
                      resolver ? resolver->resolveTarget(piece.ref()->key) : std::nullopt, format);
    }
}

std::optional<RefTarget> ResolverRefs::resolve(const QString& key) const {
    const auto target = resolver_.resolveTarget(key);
    if (!target)
        return std::nullopt;
    return RefTarget{QString::fromStdString(target->kind()), target->bagged()};
}

void ResolverRefs::open(const QString& key) {
    if (const auto target = resolver_.resolveTarget(key))
        resolver_.openTarget(*target);
}

QWidget* ResolverRefs::makeQuickView(const QString& key) {
    const auto target = resolver_.resolveTarget(key);
    return target && quickView_ ? quickView_(*target) : nullptr;
}

SelectableText* makeRefText(SelectionPresenter& presenter, const QString& text, const QFont& font,
                            const QColor& color, ResolverRefs* refs, bool wraps, QWidget* parent) {
    QTextCharFormat format;
    format.setFont(font);
    format.setForeground(color);
    AttributedText shown;
    appendWithRefs(shown, text, format, refs ? &refs->resolver() : nullptr);
    auto* view = new SelectableText(presenter, parent);
    view->setWraps(wraps);
    view->setRefs(refs);
    view->setText(shown);
    return view;
}

} // namespace vesk
