#include "components/SayText.h"

#include "components/ComponentShell.h"
#include "components/RefRuns.h"
#include "components/WidgetText.h"
#include "state/AppModel.h"
#include "state/CardRefs.h"
#include "text/DataLabel.h"
#include "text/SelectableText.h"

#include <QHBoxLayout>

namespace vesk {

SayText::SayText(AppModel& app, ComponentContext context, ResolverRefs* refs, QString say, const QString& slot,
                 Style style, QWidget* parent)
    : QWidget(parent), app_(app), context_(std::move(context)), say_(std::move(say)),
      slotKey_(context_.slotKey(slot)), style_(std::move(style)), refs_(refs),
      text_(new SelectableText(app.selection())) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    text_->setWraps(style_.wraps);
    text_->setRefs(refs);
    text_->setText(attributed(say_, style_, refs ? &refs->resolver() : nullptr));
    text_->setOnSelect([this](const TextSelection& selection) {
        offerSelection(app_, context_, slotKey_, text_->text(), selection, CardRefs::plainText(say_));
    });
    followSpeech(text_, app_.player(), slotKey_);
    endSpeechWith(this, app_.player(), slotKey_);
    row->addWidget(text_, 1, Qt::AlignVCenter);
    if (style_.hoverPlay) {
        play_ = new Theme::PlayButton(true);
        play_->setAccessibleDescription(QStringLiteral("Play: ") + firstWords(CardRefs::plainText(say_)));
        QSizePolicy keep = play_->sizePolicy();
        keep.setRetainSizeWhenHidden(true);
        play_->setSizePolicy(keep);
        connect(play_, &QAbstractButton::clicked, this,
                [this] { ComponentShell::togglePlay(app_, say_, slotKey_, style_.rate); });
        row->addWidget(play_, 0, Qt::AlignVCenter);
        connect(&app_.player(), &Player::nowChanged, this, &SayText::refreshPlay);
        refreshPlay();
    }
}

void SayText::refreshRefs() {
    if (refs_ && say_.contains(QStringLiteral("](card:")))
        text_->restyle(attributed(say_, style_, &refs_->resolver()));
}

AttributedText SayText::attributed(const QString& say, const Style& style, const RefResolver* resolver) {
    QTextBlockFormat paragraph;
    paragraph.setLineHeight(6, QTextBlockFormat::LineDistanceHeight);
    QTextCharFormat base;
    base.setFont(Theme::readingFont(style.size));
    base.setForeground(style.color);
    AttributedText out(paragraph);
    appendWithRefs(out, say, base, resolver);
    QTextCharFormat marked;
    marked.setBackground(style.markColor);
    int from = 0;
    for (const QString& mark : style.marks) {
        if (mark.isEmpty())
            continue;
        const auto at = out.text().indexOf(mark, from, Qt::CaseSensitive);
        if (at < 0)
            continue;
        out.mergeFormat({static_cast<int>(at), static_cast<int>(mark.size())}, marked);
        from = static_cast<int>(at + mark.size());
    }
    return out;
}

void SayText::refreshPlay() {
    const auto& now = app_.player().now();
    const bool playing = now && now->owner == slotKey_;
    play_->setPlaying(playing);
    play_->setVisible(hovering_ || playing);
}

void SayText::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    hovering_ = true;
    if (play_)
        refreshPlay();
}

void SayText::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    hovering_ = false;
    if (play_)
        refreshPlay();
}

SayText::~SayText() {
    leaveSpeech(this, app_.player(), slotKey_);
}

} // namespace vesk
