#include "widgets/GlossChunksView.h"

#include "Theme.h"
#include "components/ComponentShell.h"
#include "components/FlowLayout.h"
#include "components/LibraryImageView.h"
#include "components/RefRuns.h"
#include "components/WidgetText.h"
#include "harness/ComponentProps.h"
#include "state/AppModel.h"
#include "state/Player.h"
#include "text/Accessibility.h"
#include "text/SelectableText.h"
#include "widgets/WidgetParts.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace vesk::gloss {
namespace {

// The end of the punctuation run that starts at `from`: letters, digits and blanks stop it. A surrogate pair
// is judged by its code point; a lone surrogate stops the run.
qsizetype punctuationEnd(const QString& text, qsizetype from) {
    qsizetype at = from;
    while (at < text.size()) {
        const QChar unit = text.at(at);
        if (unit.isHighSurrogate() && at + 1 < text.size() && text.at(at + 1).isLowSurrogate()) {
            const char32_t code = QChar::surrogateToUcs4(unit, text.at(at + 1));
            if (QChar::isLetterOrNumber(code) || QChar::isSpace(code))
                break;
            at += 2;
            continue;
        }
        if (unit.isSurrogate() || unit.isLetterOrNumber() || unit.isSpace())
            break;
        ++at;
    }
    return at;
}

std::optional<TextRange> find(const QString& haystack, const QString& needle, qsizetype from) {
    const qsizetype at = haystack.indexOf(needle, from, Qt::CaseInsensitive);
    if (at < 0)
        return std::nullopt;
    return TextRange{static_cast<int>(at), static_cast<int>(needle.size())};
}

} // namespace

std::vector<GlossChunk> buildChunks(const GlossChunks& props, const QString& source) {
    const QString text = QString::fromStdString(props.text);
    std::vector<GlossChunk> chunks;
    chunks.reserve(props.chunks.size());
    qsizetype textCursor = 0;
    qsizetype sourceCursor = 0;
    for (const GlossChunks::Chunk& chunk : props.chunks) {
        GlossChunk shown;
        std::vector<std::optional<TextRange>> ranges;
        QStringList firsts;
        for (const std::vector<std::string>& entries : chunk.words) {
            std::optional<TextRange> range;
            if (!entries.empty()) {
                const QString first = QString::fromStdString(entries[0]);
                firsts.append(first);
                range = find(text, first, textCursor);
                if (range)
                    textCursor = range->end();
            }
            ranges.push_back(range);
            if (entries.size() < 2)
                continue;
            GlossWord word{QString::fromStdString(entries[0]), {}, QString::fromStdString(entries[1]), {}};
            if (entries.size() >= 3)
                word.link = QString::fromStdString(entries[2]);
            if (range)
                word.punctuation = text.mid(range->end(), punctuationEnd(text, range->end()) - range->end());
            shown.words.push_back(std::move(word));
        }
        const bool whole = !ranges.empty() && std::ranges::all_of(ranges, [](const auto& r) { return r.has_value(); });
        shown.say = whole ? text.mid(ranges.front()->start, ranges.back()->end() - ranges.front()->start)
                          : firsts.join(QLatin1Char(' '));

        qsizetype local = sourceCursor;
        std::optional<int> first;
        bool all = !chunk.words.empty();
        for (const std::vector<std::string>& entries : chunk.words) {
            const std::optional<TextRange> match =
                entries.empty() ? std::nullopt : find(source, QString::fromStdString(entries[0]), local);
            if (!match) {
                all = false;
                break;
            }
            if (!first)
                first = match->start;
            local = match->end();
        }
        if (all) {
            shown.range = TextRange{*first, static_cast<int>(local) - *first};
            sourceCursor = local;
        }
        if (chunk.means)
            shown.means = QString::fromStdString(*chunk.means);
        if (chunk.image)
            shown.image = QString::fromStdString(*chunk.image);
        chunks.push_back(std::move(shown));
    }
    return chunks;
}

bool naturalLess(const QString& a, const QString& b) {
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        const bool digitA = a.at(i).isDigit();
        const bool digitB = b.at(j).isDigit();
        if (digitA != digitB)
            return digitA; // numbers before words, as in a numeric collation
        qsizetype endA = i;
        qsizetype endB = j;
        while (endA < a.size() && a.at(endA).isDigit() == digitA)
            ++endA;
        while (endB < b.size() && b.at(endB).isDigit() == digitB)
            ++endB;
        QStringView runA = QStringView(a).sliced(i, endA - i);
        QStringView runB = QStringView(b).sliced(j, endB - j);
        if (digitA) {
            while (runA.size() > 1 && runA.front() == QLatin1Char('0'))
                runA = runA.sliced(1);
            while (runB.size() > 1 && runB.front() == QLatin1Char('0'))
                runB = runB.sliced(1);
            if (runA.size() != runB.size())
                return runA.size() < runB.size();
            if (const int order = runA.compare(runB); order != 0)
                return order < 0;
        } else if (const int order = runA.compare(runB, Qt::CaseInsensitive); order != 0) {
            return order < 0;
        }
        i = endA;
        j = endB;
    }
    if ((i < a.size()) != (j < b.size()))
        return j < b.size();
    return a < b; // equal but for case or leading zeros: keep a total order
}

QStringList sortedLinkKeys(const GlossChunks& props) {
    QStringList keys;
    if (props.links)
        for (const auto& [key, link] : *props.links)
            keys.append(QString::fromStdString(key));
    std::ranges::sort(keys, naturalLess);
    return keys;
}

QColor linkColor(const QStringList& sortedKeys, const QString& key) {
    const qsizetype at = sortedKeys.indexOf(key);
    return Theme::keyColors()[at < 0 ? 0 : at % 3];
}

} // namespace vesk::gloss

namespace vesk {
namespace {

// The key on a capsule of its link colour, shared by a word and its lemma.
QLabel* badge(const QString& key, const QStringList& linkKeys) {
    QFont font = Theme::font(9, QFont::Bold);
    auto* view = plainLabel(key, font, Qt::white);
    view->setAlignment(Qt::AlignCenter);
    view->setContentsMargins(3, 0, 3, 0);
    // A minimum size is what a layout squeezes it to: at least 13 × 13, and never narrower than its key.
    view->setMinimumSize(view->sizeHint().expandedTo(QSize(13, 13)));
    view->setAutoFillBackground(false);
    view->setStyleSheet(QStringLiteral("background:%1;border-radius:6px;color:white;")
                            .arg(gloss::linkColor(linkKeys, key).name()));
    view->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return view;
}

// The chunk's meaning, 4 px under the dashed rule along its top edge.
class MeansLine final : public QWidget {
public:
    explicit MeansLine(QWidget* text) {
        auto* box = new QVBoxLayout(this);
        box->setContentsMargins(0, 4, 0, 0);
        box->setSpacing(0);
        box->addWidget(text);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QPen pen(Theme::lineStrong(), 1, Qt::CustomDashLine);
        pen.setDashPattern({3, 3});
        painter.setPen(pen);
        painter.drawLine(QPointF(0, 0.5), QPointF(width(), 0.5));
    }
};

} // namespace

GlossTile::GlossTile(GlossChunksView& view, int index, const GlossChunk& chunk, const QStringList& linkKeys,
                     ResolverRefs* refs, QWidget* parent)
    : QWidget(parent), view_(view), index_(index) {
    dot_.setStartValue(0.0);
    dot_.setEndValue(1.0);
    dot_.setDuration(static_cast<int>(2 * dotChange.count()));
    dot_.setLoopCount(-1);
    connect(&dot_, &QVariantAnimation::valueChanged, this, qOverload<>(&QWidget::update));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleRole(*this, QAccessible::Button);
    // Tab reaches the tile; a click does not move the focus to it.
    setFocusPolicy(Qt::TabFocus);
    QStringList words;
    QStringList glosses;
    for (const GlossWord& word : chunk.words) {
        words << word.word;
        glosses << word.gloss;
    }
    setAccessibleName(words.join(QLatin1Char(' ')) + QStringLiteral(" \u2014 ") + glosses.join(QLatin1Char(' ')));
    // Shift+Enter is Enter's other action, as in a list whose row Enter opens: here it adds the chunk.
    setToolTip(view.pins() ? QStringLiteral("Click to play · double-click to add to the chat")
                           : QStringLiteral("Click to play"));
    setAccessibleDescription(view.pins() ? QStringLiteral("Enter plays it, Shift+Enter adds it to the chat")
                                         : QStringLiteral("Enter plays it"));
    auto* content = new QHBoxLayout(this);
    content->setContentsMargins(12, 8, 12, 8);
    content->setSpacing(12);
    if (chunk.image) {
        auto* picture = new LibraryImageView(view.app(), *chunk.image, LibraryImageView::Style::square(56));
        picture->setAttribute(Qt::WA_TransparentForMouseEvents);
        content->addWidget(picture, 0, Qt::AlignVCenter);
    }
    auto* stack = new QVBoxLayout;
    stack->setSpacing(4);
    content->addLayout(stack);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    for (const GlossWord& word : chunk.words) {
        auto* column = new QVBoxLayout;
        column->setSpacing(2);
        auto* lineView = new QWidget;
        lineView->setAttribute(Qt::WA_TransparentForMouseEvents);
        lineView->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        auto* line = new QHBoxLayout(lineView);
        // Room for the link badge, which lies over the top trailing corner.
        line->setContentsMargins(0, 0, word.link ? 12 : 0, 0);
        line->setSpacing(0);
        line->addWidget(plainLabel(word.word, Theme::readingFont(17), Theme::ink()));
        if (!word.punctuation.isEmpty())
            line->addWidget(plainLabel(word.punctuation, Theme::readingFont(17), Theme::ink()));
        if (word.link) {
            QLabel* mark = badge(*word.link, linkKeys);
            mark->setParent(this);
            mark->setAttribute(Qt::WA_TransparentForMouseEvents);
            badges_.push_back({lineView, mark});
            lineView->installEventFilter(this);
        }
        column->addWidget(lineView, 0, Qt::AlignLeft);
        column->addWidget(plainLabel(word.gloss, Theme::font(10.5),
                                word.link ? gloss::linkColor(linkKeys, *word.link) : Theme::inkSecondary()));
        row->addLayout(column);
    }
    row->addStretch();
    stack->addLayout(row);
    if (chunk.means) {
        means_ = makeRefText(view.app().selection(), *chunk.means, Theme::font(10.5, QFont::DemiBold),
                             Theme::inkSecondary(), refs, false);
        means_->installEventFilter(this);
        stack->addWidget(new MeansLine(means_));
    }
    refreshPlaying();
}

bool GlossTile::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Move || event->type() == QEvent::Resize) {
        for (const auto& [line, mark] : badges_)
            if (line == watched)
                placeBadge(line, mark);
    } else if (watched == means_ &&
               (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)) {
        // The tile takes every click but those on a card reference.
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && !means_->cardRefAt(mouse->position())) {
            if (event->type() == QEvent::MouseButtonPress)
                view_.clicked(index_);
            else
                view_.doubleClicked(index_);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Over the line's top trailing corner, 2 px right and 4 px up.
void GlossTile::placeBadge(QWidget* line, QWidget* mark) {
    mark->resize(mark->sizeHint().expandedTo(mark->minimumSize()));
    const QPoint corner = line->mapTo(this, QPoint(line->width(), 0));
    mark->move(corner.x() + 2 - mark->width(), corner.y() - 4);
    mark->raise();
}

bool GlossTile::playing() const {
    const auto& now = view_.app().player().now();
    return now && now->owner == view_.slotKey(index_);
}

void GlossTile::setScale(double scale) {
    scale_ = scale;
    update();
}

void GlossTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Theme::ChunkPair& pair = Theme::chunkPairs()[static_cast<std::size_t>(index_ % 6)];
    const bool lit = playing();
    const bool pulsed = view_.pulsed() == index_;
    const double border = pulsed ? 1.5 : 1;
    // Scaled about the centre; the widget keeps its ideal size, so the pulse is drawn inside it.
    const QRectF bounds = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
    const QPointF centre = bounds.center();
    painter.translate(centre);
    painter.scale(scale_, scale_);
    painter.translate(-centre);
    painter.setBrush(lit ? Theme::highlightSoft() : pair.fill);
    painter.setPen(QPen(pulsed ? Theme::accent() : lit ? Theme::highlightStrong() : pair.border, border));
    painter.drawRoundedRect(bounds, 5, 5);
    if (lit) {
        // The dot pulses between off (0.6, 45 %) and on (1, 100 %).
        const double on = dotPhase();
        const double size = 6 * (0.6 + 0.4 * on);
        const QPointF dot(bounds.right() - 7, bounds.bottom() - 7);
        painter.setOpacity(0.45 + 0.55 * on);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::highlightStrong());
        painter.drawEllipse(dot, size / 2, size / 2);
    }
}

double GlossTile::dotPhase() const {
    // One period runs off to on and back, each change eased in and out over 0.55 s.
    const int time = dot_.currentTime();
    const double half = dotChange.count();
    const double progress = time < half ? time / half : 2 - time / half;
    return QEasingCurve(QEasingCurve::InOutSine).valueForProgress(std::clamp(progress, 0.0, 1.0));
}

void GlossTile::refreshPlaying() {
    if (playing()) {
        if (dot_.state() != QAbstractAnimation::Running)
            dot_.start();
    } else {
        dot_.stop();
    }
    update();
}

void GlossTile::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        view_.clicked(index_);
}

void GlossTile::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if ((event->modifiers() & ~Qt::KeypadModifier) == Qt::ShiftModifier &&
            event->key() != Qt::Key_Space && view_.pins()) {
            view_.doubleClicked(index_);
            return;
        }
        if (event->modifiers() & ~Qt::KeypadModifier)
            break;
        view_.playChunk(index_);
        return;
    default:
        break;
    }
    QWidget::keyPressEvent(event);
}

void GlossTile::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        view_.doubleClicked(index_);
}

GlossChunksView::GlossChunksView(AppModel& app, GlossChunks props, QString owner, QString source, Pin pin,
                                 std::optional<ComponentContext> context, ResolverRefs* refs, QWidget* parent)
    : QWidget(parent), app_(app), props_(std::move(props)), owner_(std::move(owner)), source_(std::move(source)),
      pin_(std::move(pin)), chunks_(gloss::buildChunks(props_, source_)) {
    const QStringList linkKeys = gloss::sortedLinkKeys(props_);
    auto* translation = makeRefText(app.selection(), QString::fromStdString(props_.translation),
                                    Theme::font(13.5, QFont::Medium), Theme::ink(), refs, true);
    AttributedText spaced = translation->text();
    QTextBlockFormat paragraph = spaced.paragraph();
    paragraph.setLineHeight(4, QTextBlockFormat::LineDistanceHeight);
    spaced.setParagraph(paragraph);
    translation->setText(spaced);
    auto* body = new QWidget;
    auto* stack = contentColumn(body, 12);
    if (!context)
        stack->addWidget(translation);
    auto* flow = new FlowLayout(8, 8);
    for (int i = 0; i < static_cast<int>(chunks_.size()); ++i) {
        tiles_.push_back(new GlossTile(*this, i, chunks_[static_cast<std::size_t>(i)], linkKeys, refs));
        flow->addWidget(tiles_.back());
    }
    stack->addLayout(flow);
    if (!linkKeys.isEmpty()) {
        auto* links = new FlowLayout(16, 4);
        for (const QString& key : linkKeys) {
            const GlossChunks::Link& link = props_.links->at(key.toStdString());
            auto* row = new QWidget;
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 0, 0, 0);
            line->setSpacing(4);
            line->addWidget(badge(key, linkKeys), 0, Qt::AlignVCenter);
            line->addWidget(plainLabel(QString::fromStdString(link.lemma), Theme::readingFont(15), Theme::ink()));
            line->addWidget(makeRefText(app.selection(),
                                        QStringLiteral("· %1 · %2").arg(QString::fromStdString(link.means),
                                                                        QString::fromStdString(link.kind)),
                                        Theme::font(12), Theme::inkSecondary(), refs, false));
            links->addWidget(row);
        }
        stack->addLayout(links);
    }
    if (context)
        frameWidget(*this, app, ComponentProps(props_), *context,
                    ComponentShell::Main{QString::fromStdString(props_.text)}, translation, body);
    else
        shellHost(*this)->addWidget(body);
    connect(&app.player(), &Player::nowChanged, this, [this] {
        for (GlossTile* tile : tiles_)
            tile->refreshPlaying();
    });
}

GlossChunksView::~GlossChunksView() {
    disconnect(&app_.player(), nullptr, this, nullptr);
}

GlossChunksView* GlossChunksView::forWidget(AppModel& app, const GlossChunks& props, const ComponentContext& context,
                                            ResolverRefs* refs, QWidget* parent) {
    Pin pin = [chat = context.chat, id = context.messageID.toStdString(), say = props.text](
                  const QString& text, std::optional<TextRange>) {
        if (!chat)
            return;
        chat->addBubble(ContextBubble{text, Anchor(MessageAnchor{id, text.toStdString(), say})});
    };
    return new GlossChunksView(app, props, context.slotKey(QStringLiteral("chunk")),
                               QString::fromStdString(props.text), std::move(pin), context, refs, parent);
}

void GlossChunksView::clicked(int index) {
    if (!pin_) {
        playChunk(index);
        return;
    }
    pendingClick_ = app_.clock().after(Clock::Duration(QApplication::doubleClickInterval()), this, [this, index] {
        pendingClick_.reset();
        playChunk(index);
    });
}

void GlossChunksView::doubleClicked(int index) {
    if (!pin_)
        return;
    pendingClick_.reset();
    pinChunk(index);
}

void GlossChunksView::playChunk(int index) {
    if (index < 0 || index >= static_cast<int>(chunks_.size()))
        return;
    ComponentShell::togglePlay(app_, chunks_[static_cast<std::size_t>(index)].say, slotKey(index), 1);
}

void GlossChunksView::pinChunk(int index) {
    if (!pin_ || index < 0 || index >= static_cast<int>(chunks_.size()))
        return;
    const GlossChunk& chunk = chunks_[static_cast<std::size_t>(index)];
    const QString text = chunk.range ? source_.mid(chunk.range->start, chunk.range->length) : chunk.say;
    pin_(text, chunk.range);
    setPulsed(index);
    // A later pulse on another tile owns the state; this reset then finds another index and does nothing.
    pulseReset_ = app_.clock().after(pulseHold, this, [this, index] {
        if (pulsed_ == index)
            setPulsed(std::nullopt);
    });
}

void GlossChunksView::setPulsed(std::optional<int> index) {
    const std::optional<int> before = std::exchange(pulsed_, index);
    const auto animate = [this](std::optional<int> tile, double to, int ms, QEasingCurve curve) {
        if (!tile || *tile < 0 || *tile >= static_cast<int>(tiles_.size()))
            return;
        GlossTile* view = tiles_[static_cast<std::size_t>(*tile)];
        auto* animation = new QVariantAnimation(view);
        animation->setStartValue(view->scale());
        animation->setEndValue(to);
        animation->setDuration(ms);
        animation->setEasingCurve(curve);
        connect(animation, &QVariantAnimation::valueChanged, view,
                [view](const QVariant& value) { view->setScale(value.toDouble()); });
        animation->start(QAbstractAnimation::DeleteWhenStopped);
    };
    if (before != index)
        animate(before, 1, 250, QEasingCurve::InCubic);
    animate(index, 1.04, 120, QEasingCurve::OutCubic);
}

} // namespace vesk
