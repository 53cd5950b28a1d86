#include "components/ListenView.h"

#include "Retire.h"
#include "Symbols.h"
#include "Theme.h"
#include "state/TimedWords.h"
#include "text/PaintedAccessible.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vesk {

namespace {

void fillRounded(QPainter& painter, const QRectF& rect, double radius, const QColor& color) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    painter.fillPath(path, color);
}

// One word: reading font 15, padded 4 by 2, on a rounded fill when current or marked.
class WordView final : public QWidget {
public:
    WordView(QString text, QWidget* parent) : QWidget(parent), text_(std::move(text)) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setToolTip(QStringLiteral("Click to jump here · drag across words to repeat them"));
        setAccessibleName(text_);
        setAccessibleRole(*this, QAccessible::StaticText);
    }

    void setLook(bool current, bool marked) {
        if (current == current_ && marked == marked_)
            return;
        current_ = current;
        marked_ = marked;
        update();
    }
    bool current() const { return current_; }
    bool marked() const { return marked_; }

    QSize sizeHint() const override {
        const QFontMetricsF metrics(Theme::readingFont(15));
        return QSizeF(metrics.horizontalAdvance(text_) + 8, metrics.height() + 4).toSize() + QSize(1, 0);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (current_)
            fillRounded(painter, rect(), 3, Theme::highlight());
        else if (marked_)
            fillRounded(painter, rect(), 3, Theme::accentSoft());
        painter.setFont(Theme::readingFont(15));
        painter.setPen(marked_ ? Theme::accent() : Theme::ink());
        painter.drawText(rect().adjusted(4, 2, -4, -2), Qt::AlignLeft | Qt::AlignVCenter, text_);
    }

private:
    QString text_;
    bool current_ = false;
    bool marked_ = false;
};

// A plain control of the row: optional symbol and title, accent and a soft fill when on.
class ListenControl final : public QAbstractButton {
public:
    ListenControl(QString symbol, QString title, QWidget* parent)
        : QAbstractButton(parent), symbol_(std::move(symbol)) {
        setText(std::move(title));
        setCheckable(true);
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
    }

    QSize sizeHint() const override {
        const QFontMetricsF metrics(Theme::font(12, QFont::Medium));
        double width = 16 + metrics.horizontalAdvance(text());
        if (!symbol_.isEmpty())
            width += 11 + 4;
        return {static_cast<int>(std::ceil(width)), 20};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (isChecked())
            fillRounded(painter, rect(), 5, Theme::accentSoft());
        else if (underMouse())
            fillRounded(painter, rect(), 5, Theme::hover());
        const QColor color = isChecked() ? Theme::accent() : Theme::inkSecondary();
        double x = 8;
        if (!symbol_.isEmpty()) {
            const double side = 11;
            painter.drawPixmap(QPointF(x, (height() - side) / 2),
                               Symbols::pixmap(symbol_, color, side, devicePixelRatioF()));
            x += side + 4;
        }
        painter.setFont(Theme::font(12, QFont::Medium));
        painter.setPen(color);
        painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    }

private:
    QString symbol_;
};

} // namespace

// The waveform strip: bars of the envelope, the span with its knobs, the playhead; click, drag and
// Shift-drag.
class ListenWaveform final : public QWidget {
public:
    explicit ListenWaveform(ListenView& view) : QWidget(&view), view_(view) {
        setMinimumSize(360, 36);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setToolTip(QStringLiteral("Click or drag to move · Shift-drag to mark a part to repeat"));
        setAccessibleName(QStringLiteral("Waveform"));
        setAccessibleRole(*this, QAccessible::Slider);
    }
    QSize sizeHint() const override { return {360, 36}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton)
            return;
        pressed_ = true;
        startX_ = event->position().x();
        view_.waveformChanged(startX_, startX_, width(), event->modifiers() & Qt::ShiftModifier);
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (pressed_)
            view_.waveformChanged(startX_, event->position().x(), width(),
                                  event->modifiers() & Qt::ShiftModifier);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (!pressed_ || event->button() != Qt::LeftButton)
            return;
        pressed_ = false;
        view_.waveformEnded(event->position().x(), width());
    }

private:
    ListenView& view_;
    bool pressed_ = false;
    double startX_ = 0;
};

// The words along the time axis; a click jumps to a word, a drag of 4 pixels or more marks words.
class ListenWordFlow final : public QWidget {
public:
    explicit ListenWordFlow(ListenView& view) : QWidget(&view), view_(view) {
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }

protected:
    // The words take no mouse events, so their tooltip is shown from here.
    bool event(QEvent* event) override {
        if (event->type() != QEvent::ToolTip)
            return QWidget::event(event);
        const auto* help = static_cast<QHelpEvent*>(event);
        for (std::size_t i = 0; i < view_.words_.size(); ++i)
            if (auto* word = view_.wordView(i); word && word->geometry().contains(help->pos())) {
                QToolTip::showText(help->globalPos(), word->toolTip(), this, word->geometry());
                return true;
            }
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton)
            return;
        pressed_ = true;
        dragging_ = false;
        start_ = event->position();
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (!pressed_)
            return;
        const QPointF delta = event->position() - start_;
        if (!dragging_ && std::hypot(delta.x(), delta.y()) < ListenView::wordDragDistance)
            return;
        dragging_ = true;
        view_.wordDragChanged(start_.x(), event->position().x());
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (!pressed_ || event->button() != Qt::LeftButton)
            return;
        pressed_ = false;
        if (dragging_) {
            view_.wordDragEnded();
            return;
        }
        for (std::size_t i = 0; i < view_.words_.size(); ++i)
            if (auto* word = view_.wordView(i); word && word->geometry().contains(start_.toPoint())) {
                view_.listening_.seek(view_.words_[i].t0);
                return;
            }
    }

private:
    ListenView& view_;
    bool pressed_ = false;
    bool dragging_ = false;
    QPointF start_;
};

void ListenWaveform::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = width();
    const double h = height();
    const double duration = view_.duration();
    const auto x = [&](double t) { return duration > 0 ? t / duration * w : 0.0; };
    const auto span = view_.shownSpan();
    if (span)
        painter.fillRect(QRectF(x(span->lower), 0, x(span->upper) - x(span->lower), h), Theme::accentSoft());
    const auto& peaks = view_.listening_.peaks();
    const auto count = static_cast<long long>(peaks.size());
    const long long bars = std::max(1LL, static_cast<long long>(std::floor((w + 1) / 3)));
    const double played = x(view_.position());
    QColor faded = Theme::accent();
    faded.setAlphaF(0.45F);
    for (long long i = 0; i < bars; ++i) {
        const long long from = i * count / bars;
        const long long to = std::min(count, std::max(from + 1, (i + 1) * count / bars));
        float value = 0;
        for (long long k = from; k < to; ++k)
            value = std::max(value, peaks[static_cast<std::size_t>(k)]);
        const double barX = 3.0 * static_cast<double>(i);
        const double height = std::max(static_cast<double>(value) * h, 2.0);
        const bool isPlayed = played >= barX + 1;
        QColor color;
        if (span && x(span->lower) <= barX + 1 && barX + 1 <= x(span->upper))
            color = isPlayed ? Theme::accent() : faded;
        else
            color = isPlayed ? Theme::inkSecondary() : Theme::lineStrong();
        fillRounded(painter, QRectF(barX, (h - height) / 2, 2, height), 1, color);
    }
    if (span)
        for (const double edge : {x(span->lower), x(span->upper)}) {
            painter.fillRect(QRectF(edge - 0.75, 0, 1.5, h), Theme::accent());
            fillRounded(painter, QRectF(edge - 4, 0, 8, 8), 3, Theme::accent());
        }
    if (duration > 0)
        painter.fillRect(QRectF(std::min(w - 1.5, std::max(played - 0.75, 0.0)), 0, 1.5, h), Theme::ink());
}

ListenView::ListenView(Listening& listening, QString text, QWidget* parent)
    : QWidget(parent), listening_(listening), text_(std::move(text)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    waveform_ = new ListenWaveform(*this);
    column->addWidget(waveform_);

    flow_ = new ListenWordFlow(*this);
    flowLayout_ = new TimedWords(flow_);
    flowLayout_->setSpacing(2);
    column->addWidget(flow_);

    auto* row = new QHBoxLayout;
    row->setSpacing(4);
    time_ = new QLabel(this);
    time_->setFont(Theme::font(12));
    QPalette palette = time_->palette();
    palette.setColor(QPalette::WindowText, Theme::inkSecondary());
    time_->setPalette(palette);
    row->addWidget(time_);
    row->addSpacing(16);
    row->addStretch(1);
    hint_ = new QLabel(QStringLiteral("Drag across words to repeat them"), this);
    hint_->setFont(Theme::font(10.5));
    palette.setColor(QPalette::WindowText, Theme::inkMuted());
    hint_->setPalette(palette);
    hint_->setContentsMargins(0, 0, 4, 0);
    row->addWidget(hint_);
    clear_ = new ListenControl(QString(), QStringLiteral("Clear"), this);
    clear_->setCheckable(false);
    clear_->setToolTip(QStringLiteral("Play all of it again"));
    connect(clear_, &QAbstractButton::clicked, this, [this] { listening_.clearSpan(); });
    row->addWidget(clear_);
    repeat_ = new ListenControl(QStringLiteral("repeat"), QStringLiteral("Repeat"), this);
    connect(repeat_, &QAbstractButton::clicked, this,
            [this] { listening_.setRepeats(!listening_.repeats()); });
    row->addWidget(repeat_);
    speed_ = new ListenControl(QString(), QStringLiteral("0.75×"), this);
    speed_->setAccessibleName(QStringLiteral("Slower"));
    connect(speed_, &QAbstractButton::clicked, this, [this] { listening_.setSlow(!listening_.slow()); });
    row->addWidget(speed_);
    column->addLayout(row);

    connect(&listening_, &Listening::trackChanged, this, [this] { rebuildWords(); });
    for (auto signal : {&Listening::peaksChanged, &Listening::spanChanged, &Listening::repeatsChanged,
                        &Listening::slowChanged})
        connect(&listening_, signal, this, &ListenView::refresh);
    for (auto signal : {&Player::nowChanged, &Player::timeChanged, &Player::stoppedChanged})
        connect(&listening_.player(), signal, this, &ListenView::refresh);
    rebuildWords();
}

QString ListenView::timeLabel(double seconds) {
    const double t = std::isfinite(seconds) ? std::max(seconds, 0.0) : 0.0;
    const long long tenths = std::llround(t * 10);
    const long long minutes = tenths / 600;
    const long long wholeSeconds = tenths / 10 - minutes * 60;
    return QString::asprintf("%lld:%02lld.%lld", minutes, wholeSeconds, tenths % 10);
}

std::optional<Player::Span> ListenView::wordSpan(const std::vector<Word>& words, double a, double b) {
    if (words.empty())
        return std::nullopt;
    const double lo = std::min(a, b);
    const double hi = std::max(a, b);
    double start = words.front().t0;
    for (const auto& word : words)
        if (word.t0 <= lo)
            start = word.t0;
    double end = words.back().t1;
    for (const auto& word : words)
        if (word.t1 >= hi) {
            end = word.t1;
            break;
        }
    if (start < end)
        return Player::Span{start, end};
    return std::nullopt;
}

std::vector<ListenView::Word> ListenView::wordsOf(const std::optional<Player::Track>& track,
                                                  const QString& text) {
    std::vector<Word> result;
    if (!track)
        return result;
    for (const auto& word : track->words)
        if (word.start >= 0 && word.end <= text.size() && word.start < word.end)
            result.push_back(
                {text.mid(static_cast<qsizetype>(word.start), static_cast<qsizetype>(word.end - word.start)),
                 word.t0, word.t1});
    return result;
}

double ListenView::duration() const {
    return listening_.track() ? listening_.track()->duration : 0;
}

double ListenView::position() const {
    return listening_.player().position(listening_.owner());
}

std::optional<Player::Span> ListenView::shownSpan() const {
    return draft_ ? draft_ : listening_.span();
}

std::optional<std::size_t> ListenView::currentWord() const {
    const double at = position();
    std::optional<std::size_t> current;
    for (std::size_t i = 0; i < words_.size(); ++i)
        if (words_[i].t0 <= at)
            current = i;
    return current;
}

bool ListenView::inShownSpan(const Word& word) const {
    const auto span = shownSpan();
    return span && span->upper > word.t0 && span->lower < word.t1;
}

QWidget* ListenView::wordView(std::size_t index) const {
    return index < wordViews_.size() ? wordViews_[index] : nullptr;
}

QString ListenView::timeText() const {
    return time_->text();
}

void ListenView::rebuildWords() {
    for (auto* view : wordViews_)
        retire(view);
    wordViews_.clear();
    words_ = wordsOf(listening_.track(), text_);
    const double total = duration();
    std::vector<double> starts;
    for (const auto& word : words_) {
        auto* view = new WordView(word.text, flow_);
        flowLayout_->addWidget(view);
        wordViews_.push_back(view);
        starts.push_back(total > 0 ? word.t0 / total : 0);
    }
    flowLayout_->setStarts(std::move(starts));
    refresh();
}

void ListenView::refresh() {
    const auto current = currentWord();
    for (std::size_t i = 0; i < wordViews_.size(); ++i)
        static_cast<WordView*>(wordViews_[i])->setLook(current == i, inShownSpan(words_[i]));
    time_->setText(timeLabel(position()) + QStringLiteral(" / ") + timeLabel(duration()));
    const bool hasSpan = listening_.span().has_value();
    hint_->setVisible(!hasSpan);
    clear_->setVisible(hasSpan);
    repeat_->setChecked(listening_.repeats());
    repeat_->setToolTip(listening_.repeats() ? QStringLiteral("Stop repeating")
                        : hasSpan            ? QStringLiteral("Repeat the marked part")
                                             : QStringLiteral("Repeat all of it"));
    speed_->setChecked(listening_.slow());
    speed_->setToolTip(listening_.slow() ? QStringLiteral("Normal speed") : QStringLiteral("Slower"));
    waveform_->update();
}

double ListenView::timeAt(double x, double width) const {
    return width > 0 ? std::clamp(x / width, 0.0, 1.0) * duration() : 0;
}

void ListenView::waveformChanged(double startX, double x, double width, bool marking) {
    const double total = duration();
    if (!(total > 0))
        return;
    const double t = timeAt(x, width);
    if (!drag_) {
        const double s = timeAt(startX, width);
        const double reach = width > 0 ? edgeReach / width * total : 0;
        const auto& span = listening_.span();
        if (span && std::abs(s - span->lower) <= reach)
            drag_ = EdgeFrom{span->upper};
        else if (span && std::abs(s - span->upper) <= reach)
            drag_ = EdgeFrom{span->lower};
        else if (marking)
            drag_ = SpanFrom{s};
        else
            drag_ = Scrub{};
    }
    if (std::holds_alternative<Scrub>(*drag_)) {
        listening_.seek(t);
        return;
    }
    const double a = std::holds_alternative<SpanFrom>(*drag_) ? std::get<SpanFrom>(*drag_).time
                                                              : std::get<EdgeFrom>(*drag_).time;
    draft_ = Player::Span{std::min(a, t), std::max(a, t)};
    refresh();
}

void ListenView::waveformEnded(double x, double width) {
    if (duration() > 0) {
        if (!drag_ || std::holds_alternative<Scrub>(*drag_))
            listening_.seek(timeAt(x, width));
        else if (draft_ && draft_->upper - draft_->lower >= minimumSpan)
            listening_.repeatSpan(draft_->lower, draft_->upper);
    }
    drag_.reset();
    draft_.reset();
    refresh();
}

void ListenView::wordDragChanged(double startX, double x) {
    const double w = flow_->width();
    if (w <= 0)
        return;
    const double a = std::clamp(startX / w, 0.0, 1.0) * duration();
    const double b = std::clamp(x / w, 0.0, 1.0) * duration();
    draft_ = wordSpan(words_, a, b);
    refresh();
}

void ListenView::wordDragEnded() {
    if (draft_)
        listening_.repeatSpan(draft_->lower, draft_->upper);
    draft_.reset();
    refresh();
}

} // namespace vesk
