#include "components/SayRow.h"

#include "components/ComponentShell.h"
#include "components/FlowLayout.h"
#include "components/LibraryImageView.h"
#include "components/RefRuns.h"
#include "components/SayText.h"
#include "components/WidgetText.h"
#include "state/AppModel.h"
#include "state/CardRefs.h"
#include "state/Player.h"
#include "text/DataLabel.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace vesk {

SayRow::SayRow(AppModel& app, ComponentContext context, ResolverRefs* refs, Line line, QWidget* trailing,
               QWidget* parent)
    : QWidget(parent), app_(app), slotKey_(context.slotKey(line.slot)), play_(new Theme::PlayButton(true)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    if (line.image)
        row->addWidget(new LibraryImageView(app, *line.image, LibraryImageView::Style::square(36)), 0,
                       Qt::AlignTop);
    row->addWidget(play_, 0, Qt::AlignTop);
    play_->setAccessibleDescription(QStringLiteral("Play: ") + firstWords(CardRefs::plainText(line.say)));
    connect(play_, &QAbstractButton::clicked, this, [this, say = line.say, rate = line.rate] {
        ComponentShell::togglePlay(app_, say, slotKey_, rate);
    });
    auto* words = new QWidget;
    auto* flow = new FlowLayout(8, 2, words);
    SayText::Style style;
    style.size = 17;
    style.color = Theme::nsInk();
    if (line.mark)
        style.marks = {*line.mark};
    style.rate = line.rate;
    say_ = new SayText(app, context, refs, line.say, line.slot, style);
    flow->addWidget(say_);
    if (line.mean) {
        mean_ = new MeanText(app, refs, *line.mean);
        flow->addWidget(mean_);
    }
    row->addWidget(words, 1, Qt::AlignTop);
    if (trailing)
        row->addWidget(trailing, 0, Qt::AlignTop);
    connect(&app_.player(), &Player::nowChanged, this, &SayRow::refreshPlay);
    endSpeechWith(this, app_.player(), slotKey_);
    refreshPlay();
}

void SayRow::refreshPlay() {
    const auto& now = app_.player().now();
    play_->setPlaying(now && now->owner == slotKey_);
}

MeanText::MeanText(AppModel& app, ResolverRefs* refs, const QString& text, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 4, 0, 0);
    column->addWidget(makeRefText(app.selection(), text, Theme::font(12), Theme::inkMuted(), refs, true));
}

SayRow::~SayRow() {
    leaveSpeech(this, app_.player(), slotKey_);
}

} // namespace vesk
