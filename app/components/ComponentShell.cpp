#include "components/ComponentShell.h"

#include "Symbols.h"
#include "components/RefRuns.h"
#include "components/WidgetText.h"
#include "state/AppModel.h"
#include "state/CardRefs.h"
#include "state/ChatModel.h"
#include "state/Player.h"
#include "text/DataLabel.h"
#include "text/SelectableText.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

namespace vesk {

ComponentShell::ComponentShell(AppModel& app, std::optional<WidgetMark> mark, ComponentContext context,
                               std::optional<Main> main, QWidget* header, QWidget* content, QWidget* parent)
    : QWidget(parent), app_(app), context_(std::move(context)), main_(std::move(main)) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(12);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    stack->addLayout(row);
    if (mark) {
        mark_ = new QLabel;
        mark_->setPixmap(Symbols::pixmap(mark->symbol, mark->tint.ink, 12, devicePixelRatioF()));
        mark_->setFixedHeight(20);
        mark_->setAccessibleName(mark->title);
        row->addWidget(mark_, 0, Qt::AlignTop);
    }
    if (header) {
        header->setMinimumHeight(20);
        row->addWidget(header, 1, Qt::AlignTop | Qt::AlignLeft);
    } else {
        row->addStretch(1);
    }
    if (main_) {
        auto* buttons = new QHBoxLayout;
        buttons->setContentsMargins(4, 0, 0, 0);
        buttons->setSpacing(4);
        // Many widgets of a reply have these two buttons: each says what it plays and saves.
        const QString gist = firstWords(CardRefs::plainText(main_->text));
        play_ = new Theme::PlayButton(true);
        // The widget's Play is told apart from those of its lines, which may speak the same words.
        const QString plays =
            mark ? QStringLiteral("Play the %1: ").arg(mark->title.toLower()) : QStringLiteral("Play: ");
        play_->setAccessibleDescription(plays + gist);
        connect(play_, &QAbstractButton::clicked, this, [this] {
            if (main_->play)
                main_->play();
            else
                togglePlay(app_, main_->text, mainSlot(), main_->rate);
        });
        auto* save = new QToolButton;
        save->setAutoRaise(true);
        save->setIcon(Symbols::icon(QStringLiteral("plus.circle"), Theme::inkSecondary(), 14));
        save->setIconSize(QSize(14, 14));
        save->setFixedSize(20, 20);
        save->setToolTip(QStringLiteral("Save to your bag"));
        save->setAccessibleName(QStringLiteral("Save to your bag"));
        save->setAccessibleDescription(QStringLiteral("Save to your bag: ") + gist);
        save->setCursor(Qt::PointingHandCursor);
        connect(save, &QAbstractButton::clicked, this, [this] {
            saveToBag(context_.chat, context_.messageID, CardRefs::plainText(main_->text));
        });
        save_ = save;
        buttons->addWidget(play_);
        buttons->addWidget(save_);
        row->addLayout(buttons);
        row->setAlignment(buttons, Qt::AlignTop);
        connect(&app_.player(), &Player::nowChanged, this, &ComponentShell::refreshPlaying);
        endSpeechWith(this, app_.player(), mainSlot());
        refreshPlaying();
    }
    if (content)
        stack->addWidget(content);
}

void ComponentShell::togglePlay(AppModel& app, const QString& text, const QString& slotKey, float rate) {
    Player& player = app.player();
    if (player.now() && player.now()->owner == slotKey) {
        player.stop();
        return;
    }
    player.play(text, slotKey, 0, rate, {}, [app = &app](std::exception_ptr error) { app->showFailure(error); });
}

void ComponentShell::saveToBag(ChatModel* chat, const QString& messageID, const QString& text) {
    if (!chat)
        return;
    const MessageAnchor anchor{messageID.toStdString(), text.toStdString(), text.toStdString()};
    chat->run(TurnStart{.action = std::string("save"), .anchors = std::vector<Anchor>{anchor}});
}

void ComponentShell::setPlaying(std::optional<bool> playing) {
    if (!main_)
        return;
    main_->playing = playing;
    refreshPlaying();
}

void ComponentShell::refreshPlaying() {
    const auto& now = app_.player().now();
    play_->setPlaying(main_->playing ? *main_->playing : now && now->owner == mainSlot());
}

void ComponentShell::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    Theme::paintPanel(painter, rect());
}

OneLine::OneLine(QWidget* content, QWidget* parent)
    : QWidget(parent), clip_(new QWidget(this)), content_(content) {
    // The content keeps its whole one-line width inside a narrower clip, so it is cut at its tail.
    content_->setParent(clip_);
    for (auto* text : content_->findChildren<SelectableText*>())
        text->setWraps(false);
    if (auto* text = qobject_cast<SelectableText*>(content_))
        text->setWraps(false);
    setFont(Theme::font(12));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // A new size of the content reaches its own layout or, without one, its parent.
    content_->installEventFilter(this);
    clip_->installEventFilter(this);
}

QSize OneLine::sizeHint() const {
    return content_->sizeHint();
}

QSize OneLine::minimumSizeHint() const {
    return {fontMetrics().horizontalAdvance(ellipsis()), content_->sizeHint().height()};
}

int OneLine::shownWidth() const {
    return clip_->width();
}

bool OneLine::elided() const {
    return width() < content_->sizeHint().width();
}

bool OneLine::eventFilter(QObject* watched, QEvent* event) {
    if ((watched == content_ || watched == clip_) && event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        place();
    }
    return QWidget::eventFilter(watched, event);
}

void OneLine::resizeEvent(QResizeEvent*) {
    place();
}

// At its one-line size, cut where the ellipsis begins.
void OneLine::place() {
    const QSize natural = content_->sizeHint();
    const int room = elided() ? std::max(0, width() - fontMetrics().horizontalAdvance(ellipsis())) : width();
    clip_->setGeometry(0, (height() - natural.height()) / 2, std::min(natural.width(), room),
                       natural.height());
    content_->setGeometry(0, 0, natural.width(), natural.height());
    update();
}

void OneLine::paintEvent(QPaintEvent*) {
    if (!elided())
        return;
    QPainter painter(this);
    painter.setPen(Theme::inkMuted());
    painter.drawText(QRect(clip_->width(), 0, width() - clip_->width(), height()),
                     Qt::AlignLeft | Qt::AlignVCenter, ellipsis());
}

ComponentHeader::ComponentHeader(AppModel& app, ResolverRefs* refs, const QString& title, QWidget* detail,
                                 QWidget* parent)
    : QWidget(parent),
      title_(makeRefText(app.selection(), title, Theme::font(12, QFont::DemiBold), Theme::inkSecondary(), refs,
                         false)) {
    // One line: the title and "·" keep their size, the detail gives way and ends in "…".
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    title_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(title_, 0, Qt::AlignVCenter);
    if (detail) {
        separator_ = new QLabel(QStringLiteral("\u00B7"));
        separator_->setFont(Theme::font(12));
        separator_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        QPalette muted = separator_->palette();
        muted.setColor(QPalette::WindowText, Theme::inkMuted());
        separator_->setPalette(muted);
        detail->setFont(Theme::font(12));
        detail->setPalette(muted);
        detail_ = new OneLine(detail);
        row->addWidget(separator_, 0, Qt::AlignVCenter);
        row->addWidget(detail_, 0, Qt::AlignVCenter);
    }
    row->addStretch(1);
}

ComponentShell::~ComponentShell() {
    if (main_)
        leaveSpeech(this, app_.player(), mainSlot());
}

} // namespace vesk
