#include "selection/SelectionCard.h"

#include "Retire.h"
#include "Theme.h"
#include "components/FlowLayout.h"
#include "components/ListenView.h"
#include "components/Shimmer.h"
#include "platform/FloatingPanel.h"
#include "state/AppModel.h"
#include "state/Listening.h"
#include "text/PaintedAccessible.h"
#include "widgets/GlossChunksView.h"

#include <QEnterEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace vesk {

namespace {

QFont titleFont() {
    return Theme::font(13.5, QFont::Medium);
}

QFont keyFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(Theme::font(10.5).pointSizeF());
    return font;
}

QString keyTip(const std::optional<std::string>& key) {
    return key ? QStringLiteral("Key: ") + QString::fromStdString(*key) : QString();
}

QString keyText(const std::optional<std::string>& key) {
    return key ? QString::fromStdString(*key) : QString();
}

// The key a tool's key name stands for: "space", or the character typed.
QKeySequence keySequence(const QString& name) {
    if (name == QLatin1String("space"))
        return QKeySequence(Qt::Key_Space);
    if (name.isEmpty())
        return {};
    return QKeySequence(static_cast<int>(name.toUpper().toUcs4().front()));
}

} // namespace

SelectionToolButton::SelectionToolButton(QString title, QString key, QString tip, QWidget* parent)
    : QAbstractButton(parent), title_(std::move(title)),
      key_(key == QLatin1String("space") ? QString() : key) {
    setToolTip(tip);
    // The buttons never take the focus: the widget acts on their keys wherever the focus is.
    setAccessibleKey(*this, keySequence(key));
    setAccessibleName(title_);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SelectionToolButton::setSelected(bool selected) {
    if (selected == selected_)
        return;
    selected_ = selected;
    update();
}

QSize SelectionToolButton::sizeHint() const {
    int width = QFontMetrics(titleFont()).horizontalAdvance(title_);
    if (!key_.isEmpty())
        width += 4 + QFontMetrics(keyFont()).horizontalAdvance(key_);
    return {width + 16, height};
}

void SelectionToolButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (selected_ || hovered_) {
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 5, 5);
        painter.fillPath(shape, selected_ ? Theme::fill() : Theme::hover());
    }
    const QFontMetrics title(titleFont());
    const int baseline = (height - title.height()) / 2 + title.ascent();
    painter.setFont(titleFont());
    painter.setPen(Theme::ink());
    painter.drawText(8, baseline, title_);
    if (!key_.isEmpty()) {
        painter.setFont(keyFont());
        painter.setPen(Theme::inkMuted());
        painter.drawText(8 + title.horizontalAdvance(title_) + 4, baseline, key_);
    }
}

void SelectionToolButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    hovered_ = true;
    update();
}

void SelectionToolButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    hovered_ = false;
    update();
}

SelectionCard::SelectionCard(AppModel& app, SelectionLayout layout, int maxWidth, PreviewState* preview,
                             QString source, Listening& listening, Callbacks callbacks, QWidget* parent)
    : QWidget(parent), app_(app), layout_(std::move(layout)), maxWidth_(std::max(0, maxWidth)),
      previewState_(preview), source_(std::move(source)), listening_(listening),
      callbacks_(std::move(callbacks)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    row_ = new QWidget;
    auto* rowColumn = new QVBoxLayout(row_);
    rowColumn->setContentsMargins(rowPadding, rowPadding, rowPadding, rowPadding);
    rowColumn->setSpacing(4);
    rowLine_ = new QHBoxLayout;
    rowLine_->setSpacing(toolSpacing);
    rowColumn->addLayout(rowLine_);
    overflow_ = new QWidget;
    flow_ = new FlowLayout(toolSpacing, toolSpacing, overflow_);
    overflow_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    overflow_->hide();
    rowColumn->addWidget(overflow_);
    column->addWidget(row_);

    if (layout_.play) {
        play_ = new Theme::PlayButton(false, row_);
        const auto& key = layout_.play->key;
        play_->setToolTip(key ? QStringLiteral("Play (") + QString::fromStdString(*key) + QLatin1Char(')')
                              : QStringLiteral("Play"));
        setAccessibleKey(*play_, keySequence(keyText(key)));
        connect(play_, &QAbstractButton::clicked, this, [this] { callbacks_.tap(*layout_.play); });
        auto refresh = [this] {
            const auto& now = listening_.player().now();
            play_->setPlaying(now && now->owner == listening_.owner());
        };
        connect(&listening_.player(), &Player::nowChanged, play_, refresh);
        refresh();
    }
    for (const Action& action : layout_.actions)
        addTool(QString::fromStdString(action.label), keyText(action.key), keyTip(action.key),
                [this, action] { callbacks_.tap(action); });
    if (callbacks_.ask)
        addTool(QStringLiteral("Ask…"), QStringLiteral("a"), QStringLiteral("Key: a"),
                [this] { callbacks_.ask(); });
    addTool(QStringLiteral("Copy"), QString(), QString(), [this] { callbacks_.copy(); });
    more_ = new SelectionToolButton(QStringLiteral("⋯"), QString(), QStringLiteral("More"), row_);
    more_->setAccessibleName(QStringLiteral("More"));
    connect(more_, &QAbstractButton::clicked, this, [this] { setMoreOpen(!moreOpen_); });
    if (layout_.save) {
        const Action& save = *layout_.save;
        save_ = new SelectionToolButton(QString::fromStdString(save.label) + QStringLiteral(" Save"),
                                        keyText(save.key), keyTip(save.key), row_);
        connect(save_, &QAbstractButton::clicked, this, [this] { callbacks_.tap(*layout_.save); });
    }

    listen_ = new QWidget;
    auto* listenColumn = new QVBoxLayout(listen_);
    listenColumn->setSpacing(0);
    listen_->hide();
    column->addWidget(listen_);
    connect(&listening_, &Listening::shownChanged, this, [this] { showListening(); });

    preview_ = new QWidget;
    auto* previewColumn = new QVBoxLayout(preview_);
    previewColumn->setContentsMargins(sectionPadding, sectionPadding, sectionPadding, sectionPadding);
    previewColumn->setSpacing(0);
    preview_->hide();
    column->addWidget(preview_);
    if (previewState_)
        connect(previewState_, &PreviewState::phaseChanged, this, [this] { showPhase(); });

    showPhase();
    showListening();
    relayout();
}

SelectionCard::~SelectionCard() = default;

SelectionToolButton* SelectionCard::addTool(QString title, QString key, QString tip,
                                            std::function<void()> press) {
    auto* button = new SelectionToolButton(std::move(title), std::move(key), std::move(tip), row_);
    connect(button, &QAbstractButton::clicked, this, std::move(press));
    tools_.push_back(button);
    return button;
}

void SelectionCard::setMoreOpen(bool open) {
    if (open == moreOpen_)
        return;
    moreOpen_ = open;
    more_->setSelected(open);
    relayout();
}

int SelectionCard::rowWidth(int n) const {
    std::vector<int> widths;
    if (play_)
        widths.push_back(play_->sizeHint().width() + 4);
    for (int i = 0; i < n; ++i)
        widths.push_back(tools_[static_cast<std::size_t>(i)]->sizeHint().width());
    if (n < static_cast<int>(tools_.size()))
        widths.push_back(more_->sizeHint().width());
    widths.push_back(saveGap);
    if (save_)
        widths.push_back(save_->sizeHint().width());
    int width = 2 * rowPadding + toolSpacing * (static_cast<int>(widths.size()) - 1);
    for (int part : widths)
        width += part;
    return width;
}

int SelectionCard::previewIdeal() const {
    if (!previewContent_)
        return 0;
    const int content =
        qobject_cast<Shimmer*>(previewContent_) ? shimmerWidth : previewContent_->sizeHint().width();
    return content + 2 * sectionPadding;
}

int SelectionCard::idealWidth() const {
    int width = rowWidth(static_cast<int>(tools_.size()));
    if (!listen_->isHidden() && listen_->layout()->count() > 0)
        width = std::max(width, listen_->layout()->sizeHint().width());
    if (!preview_->isHidden())
        width = std::max(width, previewIdeal());
    return width;
}

void SelectionCard::relayout() {
    const int width = std::min(idealWidth(), maxWidth_);
    const int total = static_cast<int>(tools_.size());
    int count = total;
    while (count > 0 && rowWidth(count) > width)
        --count;
    if (count != inline_)
        arrangeRow(count);
    const bool listOpen = moreOpen_ && count < total;
    if (overflow_->isHidden() == listOpen)
        overflow_->setVisible(listOpen);
    // The row's cached measures go with what was shown or hidden in it.
    row_->layout()->invalidate();
    row_->updateGeometry();
    QLayout* column = layout();
    column->invalidate();
    column->activate();
    const int height =
        column->hasHeightForWidth() ? column->totalHeightForWidth(width) : column->totalSizeHint().height();
    measured_ = {width, height};
    setFixedSize(measured_);
    if (measured_ != reported_) {
        reported_ = measured_;
        QMetaObject::invokeMethod(
            this, [this, size = measured_] { Q_EMIT sizeChanged(size); }, Qt::QueuedConnection);
    }
}

void SelectionCard::arrangeRow(int count) {
    inline_ = count;
    while (QLayoutItem* item = rowLine_->takeAt(0))
        delete item;
    while (QLayoutItem* item = flow_->takeAt(0))
        delete item;
    if (play_) {
        rowLine_->addWidget(play_);
        rowLine_->addSpacing(4); // the layout adds its spacing after a spacer, not before
    }
    const int total = static_cast<int>(tools_.size());
    for (int i = 0; i < total; ++i) {
        auto* tool = tools_[static_cast<std::size_t>(i)];
        if (i < count)
            rowLine_->addWidget(tool);
        else
            flow_->addWidget(tool);
        tool->show();
    }
    more_->setVisible(count < total);
    if (count < total)
        rowLine_->addWidget(more_);
    rowLine_->addSpacerItem(new QSpacerItem(saveGap, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    if (save_)
        rowLine_->addWidget(save_);
}

void SelectionCard::showPhase() {
    const std::optional<PreviewState::Phase> phase =
        previewState_ ? std::optional(previewState_->phase()) : std::nullopt;
    auto* column = static_cast<QVBoxLayout*>(preview_->layout());
    auto shows = [](std::optional<PreviewState::Phase> p) {
        // Waiting and loading share one shimmer, so that its sweep runs on.
        return p == PreviewState::Phase::loading ? PreviewState::Phase::waiting : p;
    };
    if (!phase || shows(phase) != shows(shownPhase_)) {
        // Its own "Try again" may be what changed the phase.
        retire(std::exchange(previewContent_, nullptr));
    }
    shownPhase_ = phase;
    preview_->setVisible(phase.has_value());
    if (listen_->layout())
        listen_->layout()->setContentsMargins(sectionPadding, 12, sectionPadding, phase ? 0 : 12);
    if (!phase || previewContent_) {
        schedule();
        return;
    }
    switch (*phase) {
    case PreviewState::Phase::waiting:
    case PreviewState::Phase::loading: {
        auto* shimmer = new Shimmer(app_.clock());
        shimmer->setMaximumWidth(shimmerMaxWidth);
        shimmer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        shimmer->setFixedHeight(24);
        previewContent_ = shimmer;
        break;
    }
    case PreviewState::Phase::failed: {
        auto* line = new QLabel(QStringLiteral("Preview unavailable"));
        line->setFont(Theme::font(12));
        QPalette palette = line->palette();
        palette.setColor(QPalette::WindowText, Theme::inkMuted());
        line->setPalette(palette);
        previewContent_ = line;
        break;
    }
    case PreviewState::Phase::ready:
        previewContent_ = new GlossChunksView(app_, *previewState_->gloss(), QStringLiteral("selection"),
                                              source_, callbacks_.pin, std::nullopt, nullptr);
        break;
    }
    column->addWidget(previewContent_, 0, Qt::AlignLeft | Qt::AlignTop);
    schedule();
}

void SelectionCard::showListening() {
    const bool shown = listening_.shown();
    if (shown && listen_->layout()->count() == 0) {
        listen_->layout()->setContentsMargins(sectionPadding, 12, sectionPadding, previewState_ ? 0 : 12);
        listen_->layout()->addWidget(new ListenView(listening_, source_));
    }
    if (listen_->isHidden() == shown)
        listen_->setVisible(shown);
    schedule();
}

void SelectionCard::schedule() {
    if (scheduled_)
        return;
    scheduled_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            scheduled_ = false;
            relayout();
        },
        Qt::QueuedConnection);
}

bool SelectionCard::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    if (event->type() == QEvent::LayoutRequest)
        schedule();
    return handled;
}

void SelectionCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), radius, radius);
    painter.fillPath(shape, Theme::card());
    painter.save();
    painter.setClipPath(shape);
    painter.fillRect(row_->geometry(), Theme::canvas());
    painter.restore();
    QPainterPath border;
    border.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
    painter.setPen(QPen(Theme::line(), 1));
    painter.drawPath(border);
}

SelectionRoot::SelectionRoot(SelectionCard* card, QWidget* parent) : QWidget(parent), card_(card) {
    card_->setParent(this);
    card_->move(padding, padding);
}

void SelectionRoot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Cut to the card: the card's colour under its rounded edges, and no shadow.
    if (auto* panel = qobject_cast<FloatingPanel*>(window()); panel && panel->shaped()) {
        painter.fillRect(rect(), Theme::card());
        return;
    }
    const QRectF card = QRectF(card_->geometry());
    // A hairline close shadow, then a wide soft one 2 px down, faded out in rings.
    QColor soft = Theme::shadowSoft();
    painter.setBrush(soft);
    painter.drawRoundedRect(card.adjusted(-0.5, 0, 0.5, 1), SelectionCard::radius, SelectionCard::radius);
    const QColor shadow = Theme::shadow();
    for (int ring = 8; ring >= 1; --ring) {
        QColor colour = shadow;
        colour.setAlphaF(shadow.alphaF() * (9 - ring) / 36.0);
        painter.setBrush(colour);
        const QRectF grown = card.translated(0, 2).adjusted(-ring, -ring, ring, ring);
        painter.drawRoundedRect(grown, SelectionCard::radius + ring, SelectionCard::radius + ring);
    }
}

} // namespace vesk
