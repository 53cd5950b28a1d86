#include "text/SelectableText.h"

#include "Retire.h"
#include "Theme.h"
#include "text/SelectableTextAccessible.h"
#include "text/SelectionPresenter.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTextBlock>
#include <QTextBoundaryFinder>
#include <QTextCursor>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace vesk {

namespace {

constexpr double oneLineWidth = 10000;
constexpr double narrowestWidth = 64;
constexpr int cachedWidths = 8;

QString withoutBadges(QString text) {
    text.remove(badgeCharacter);
    return text;
}

} // namespace

SelectableText::SelectableText(SelectionPresenter& presenter, QWidget* parent)
    : QWidget(parent), presenter_(presenter), presenterLife_(presenter.lifetime()) {
    document_.setDocumentMargin(0);
    document_.setUndoRedoEnabled(false);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::IBeamCursor);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// A text that goes takes its selection, and so the card offered for it, along.
SelectableText::~SelectableText() {
    withdrawOffer();
}

void SelectableText::setText(const AttributedText& text) {
    replaceText(text, std::nullopt);
}

namespace {

// The offset in `to` of the character at `offset` in `from`, counted without badges.
int pastBadges(const QString& from, int offset, const QString& to) {
    int words = 0;
    for (int i = 0; i < offset && i < from.size(); ++i)
        words += from[i] != badgeCharacter;
    int at = 0;
    for (; at < to.size() && words > 0; ++at)
        words -= to[at] != badgeCharacter;
    return at;
}

} // namespace

void SelectableText::restyle(const AttributedText& text) {
    if (anchor_ == position_) {
        replaceText(text, std::nullopt);
        return;
    }
    const int anchor = pastBadges(text_.text(), anchor_, text.text());
    const int position = pastBadges(text_.text(), position_, text.text());
    replaceText(text, TextRange{std::min(anchor, position), std::abs(position - anchor)});
    if (anchor_ != position_ && anchor > position)
        std::swap(anchor_, position_);
}

void SelectableText::replaceText(const AttributedText& text, std::optional<TextRange> keep) {
    if (text == text_)
        return;
    const bool hadSelection = anchor_ != position_;
    // Only the paragraphs from the first change on are put in again (a streamed reply grows at its end): the
    // ones before keep their shaped and laid-out lines in both documents.
    const int start = firstChangedParagraph(text_, text);
    // What lies above the first changed paragraph is painted as it is.
    int unchanged = 0;
    if (drawn_ && start > 0)
        if (const QTextBlock block = drawn_->findBlock(start); block.isValid())
            unchanged = static_cast<int>(drawn_->documentLayout()->blockBoundingRect(block).top());
    text_ = text;
    // Tab reaches a text that holds something: the caret and Shift with the arrows select as the mouse does.
    // An empty one (a blank table cell) has nothing to select and takes no focus.
    setFocusPolicy(text_.length() > 0 ? Qt::StrongFocus : Qt::NoFocus);
    refill(document_, start);
    ++stats_.layouts;
    oneLine_.reset();
    leftAligned_.reset();
    if (!sizes_.isEmpty()) {
        sizes_.clear();
        ++stats_.cacheClears;
    }
    if (keep && keep->length > 0 && keep->end() <= text_.length()) {
        anchor_ = keep->start;
        position_ = keep->end();
    } else {
        anchor_ = position_ = 0;
        dragging_ = false;
        if (hadSelection)
            closePresenter();
    }
    updateTracking(start);
    if (!toldSizesHold())
        tellLayouts();
    update(0, unchanged, width(), height() - unchanged);
    SelectableTextAccessible::textChanged(*this);
}

void SelectableText::tellLayouts() {
    told_.clear();
    updateGeometry();
}

// A layout caches what it was told (a height for a width, a size hint): while each of those still holds,
// the layouts around need not run again. Only a width the shown document is laid out at, where its lines
// break, is measured again here, on the document the change just laid out; any other answer (the one-line
// size, another width) counts as changed.
bool SelectableText::toldSizesHold() {
    const auto told = told_;
    for (auto answer = told.begin(); answer != told.end(); ++answer)
        if (answer.key() != laidOutWidth_ || !breaksLines(answer.key()) || measure(answer.key()) != answer.value())
            return false;
    return true;
}

void SelectableText::setHighlight(std::optional<TextRange> range) {
    if (range == highlight_)
        return;
    // Only the old and the new word are painted again.
    const auto before = paintedHighlight();
    highlight_ = range;
    const auto after = paintedHighlight();
    for (const auto& word : {before, after})
        if (word && drawn_)
            update(rangeRect(*word).toAlignedRect().adjusted(-2, -2, 2, 2));
}

std::optional<TextRange> SelectableText::paintedHighlight() const {
    if (!highlight_ || highlight_->start < 0 || highlight_->length < 0 || highlight_->end() > text_.length())
        return std::nullopt;
    return highlight_;
}

void SelectableText::setWraps(bool wraps) {
    if (wraps == wraps_)
        return;
    wraps_ = wraps;
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(wraps);
    setSizePolicy(policy);
    tellLayouts();
    update();
}

void SelectableText::setRefs(TextRefs* refs) {
    refs_ = refs;
    if (!refs_)
        closeQuickView();
}

void SelectableText::setOnSelect(OnSelect onSelect) {
    onSelect_ = std::move(onSelect);
}

void SelectableText::setAccessibleParts(QStringList parts) {
    accessibleParts_ = std::move(parts);
}

TextRange SelectableText::selection() const {
    const int start = std::min(anchor_, position_);
    return {start, std::abs(position_ - anchor_)};
}

void SelectableText::select(TextRange range) {
    if (range.start < 0 || range.length < 0 || range.end() > text_.length())
        return;
    setSelection(range.start, range.end());
}

void SelectableText::setSelection(int anchor, int position) {
    if (anchor == anchor_ && position == position_)
        return;
    anchor_ = anchor;
    position_ = position;
    if (anchor_ == position_)
        closePresenter();
    update();
    SelectableTextAccessible::selectionChanged(*this);
}

void SelectableText::refill(QTextDocument& document, int start) {
    if (start == 0)
        fillDocument(document, text_);
    else
        refillDocument(document, text_, start);
    // Keep the shaped text between layouts: a paint (a highlight moving) or a new width only breaks lines again.
    for (QTextBlock block = document.findBlock(start); block.isValid(); block = block.next())
        block.layout()->setCacheEnabled(true);
}

void SelectableText::layOut(double width) {
    if (width == laidOutWidth_)
        return;
    laidOutWidth_ = width;
    document_.setTextWidth(width);
    ++stats_.layouts;
}

const QTextDocument& SelectableText::laidOut() {
    drawn_ = &document_;
    // Laid out where no paragraph breaks, the document stands as at any width its one line fits.
    if (!drawsOneLine() || laidOutWidth_ < oneLineSize().width())
        layOut(wraps_ ? std::max(1, width()) : oneLineWidth);
    return document_;
}

// A text whose paragraphs each fit the view on one line breaks there just as at the one-line width, where it
// is then drawn as it stands: the document is not laid out again. Paragraphs that do not start at the left
// edge (right to left, centred) would stand elsewhere on the wide layout.
bool SelectableText::drawsOneLine() {
    if (wraps_ && breaksLines(std::max(1, width())))
        return false;
    const QSizeF oneLine = oneLineSize();
    if (!wraps_)
        return true;
    if (width() < oneLine.width())
        return false;
    if (!leftAligned_) {
        bool left = true;
        for (QTextBlock block = document_.begin(); left && block.isValid(); block = block.next()) {
            const Qt::Alignment horizontal = block.blockFormat().alignment() & Qt::AlignHorizontal_Mask;
            left = block.textDirection() == Qt::LeftToRight &&
                   (horizontal == Qt::Alignment() || horizontal == Qt::AlignLeft ||
                    horizontal == Qt::AlignLeading);
        }
        leftAligned_ = left;
    }
    return *leftAligned_;
}

QList<QRectF> SelectableText::rangeRects(TextRange range) const {
    QList<QRectF> rects;
    if (range.start < 0 || range.length <= 0 || range.end() > text_.length())
        return rects;
    const QTextDocument& document = const_cast<SelectableText*>(this)->laidOut();
    for (QTextBlock block = document.findBlock(range.start); block.isValid() && block.position() < range.end();
         block = block.next()) {
        // The document lays out lazily: asking for the block's rectangle lays it out.
        document.documentLayout()->blockBoundingRect(block);
        const QTextLayout* layout = block.layout();
        if (!layout)
            continue;
        const QPointF origin = layout->position();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            const int lineStart = block.position() + line.textStart();
            if (lineStart >= range.end())
                break;
            const int from = std::max(range.start, lineStart);
            const int to = std::min(range.end(), lineStart + line.textLength());
            if (from >= to)
                continue;
            const double x1 = line.cursorToX(from - block.position());
            const double x2 = line.cursorToX(to - block.position());
            rects << QRectF(std::min(x1, x2), line.y(), std::abs(x2 - x1), line.height()).translated(origin);
        }
    }
    return rects;
}

QRectF SelectableText::rangeRect(TextRange range) const {
    QRectF united;
    for (const QRectF& rect : rangeRects(range))
        united = united.isNull() ? rect : united.united(rect);
    return united;
}

std::optional<TextRange> SelectableText::lineAt(int index) const {
    if (index < 0 || index >= text_.length())
        return std::nullopt;
    const QTextDocument& document = const_cast<SelectableText*>(this)->laidOut();
    const QTextBlock block = document.findBlock(index);
    document.documentLayout()->blockBoundingRect(block);
    if (!block.layout())
        return std::nullopt;
    const QTextLine line = block.layout()->lineForTextPosition(index - block.position());
    if (!line.isValid())
        return std::nullopt;
    return TextRange{block.position() + line.textStart(), line.textLength()};
}

int SelectableText::positionAt(const QPointF& point) const {
    const QTextDocument& document = const_cast<SelectableText*>(this)->laidOut();
    const int hit = document.documentLayout()->hitTest(point, Qt::FuzzyHit);
    return std::clamp(hit, 0, text_.length());
}

// The character under the point: the caret's left neighbour when the point lies on it.
static int characterAt(const SelectableText& view, int caret, const QPointF& point) {
    if (caret > 0 && view.rangeRect({caret - 1, 1}).contains(point))
        return caret - 1;
    return caret;
}

std::optional<TextRange> SelectableText::wordAt(int index) const {
    const QString& source = text_.text();
    if (index < 0 || index >= source.size())
        return std::nullopt;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Word, source);
    finder.setPosition(index);
    int start = finder.isAtBoundary() ? index : static_cast<int>(finder.toPreviousBoundary());
    finder.setPosition(index);
    int end = static_cast<int>(finder.toNextBoundary());
    start = std::max(start, 0);
    if (end < 0)
        end = static_cast<int>(source.size());
    if (end <= start)
        return std::nullopt;
    return TextRange{start, end - start};
}

QString SelectableText::selectedSource() const {
    const TextRange range = selection();
    return withoutBadges(text_.text().mid(range.start, range.length));
}

void SelectableText::report() {
    const TextRange range = selection();
    if (range.length < 1 || !onSelect_)
        return;
    const QString selected = selectedSource();
    if (selected.trimmed().isEmpty())
        return;
    QRectF glyphs = rangeRect(range);
    if (glyphs.isEmpty()) {
        const QTextBlock block = laidOut().findBlock(range.start);
        const QTextLine line =
            block.layout() ? block.layout()->lineForTextPosition(range.start - block.position()) : QTextLine();
        if (line.isValid())
            glyphs = QRectF(line.cursorToX(range.start - block.position()), line.y(), 1, line.height())
                         .translated(block.layout()->position());
    }
    const QRect bounds(mapToGlobal(glyphs.topLeft().toPoint()), glyphs.size().toSize());
    const QWidget* shell = window();
    const QRect area(shell->mapToGlobal(QPoint(0, 0)), shell->size());
    const QPointer<SelectableText> alive(this);
    onSelect_(TextSelection{range, selected, bounds, area});
    if (alive)
        offered_ = presenter_.shownOwner();
}

void SelectableText::withdrawOffer() {
    const auto owner = std::exchange(offered_, std::nullopt);
    if (owner && !presenterLife_.expired() && presenter_.shownOwner() == owner)
        presenter_.close();
}

void SelectableText::closePresenter() {
    if (!presenterLife_.expired())
        presenter_.close();
}

void SelectableText::rightClick(const QPointF& point) {
    const int index = characterAt(*this, positionAt(point), point);
    const TextRange current = selection();
    if (current.length == 0 || !current.contains(index)) {
        const auto word = wordAt(index);
        if (!word)
            return;
        setSelection(word->start, word->end());
    }
    report();
}

void SelectableText::keyboardContextMenu() {
    if (!onSelect_) {
        showMenu(mapToGlobal(caretRect().bottomLeft().toPoint()));
        return;
    }
    if (selection().length == 0) {
        // The word the caret stands in, else the one it ends.
        auto word = wordAt(position_);
        const auto blank = [this](const std::optional<TextRange>& range) {
            return !range || text_.text().mid(range->start, range->length).trimmed().isEmpty();
        };
        if (blank(word) && position_ > 0)
            word = wordAt(position_ - 1);
        if (blank(word))
            return;
        setSelection(word->start, word->end());
    }
    report();
}

std::optional<std::pair<QString, TextRange>> SelectableText::cardRefAt(const QPointF& point) const {
    if (!hasRefs_ || text_.length() == 0)
        return std::nullopt;
    const int caret = positionAt(point);
    const auto& runs = text_.runs();
    for (int index : {caret, caret - 1}) {
        if (index < 0 || index >= text_.length())
            continue;
        auto at = std::upper_bound(runs.begin(), runs.end(), index,
                                   [](int i, const AttributedText::Run& run) { return i < run.start; });
        if (at == runs.begin())
            continue;
        --at;
        const QString key = at->format.property(cardRefProperty).toString();
        if (key.isEmpty())
            continue;
        auto first = at;
        while (first != runs.begin() && std::prev(first)->format.property(cardRefProperty).toString() == key)
            --first;
        auto last = at;
        while (std::next(last) != runs.end() && std::next(last)->format.property(cardRefProperty).toString() == key)
            ++last;
        const TextRange range{first->start, last->start + last->length - first->start};
        if (rangeRect(range).adjusted(-1, -1, 1, 1).contains(point))
            return std::pair{key, range};
    }
    return std::nullopt;
}

void SelectableText::updateTracking(int start) {
    // The text before `start` is unchanged: a reference there still is one, and only the runs after it are
    // looked at when there was none.
    if (firstRef_ < 0 || firstRef_ >= start) {
        const auto& runs = text_.runs();
        auto run = std::partition_point(runs.begin(), runs.end(),
                                        [start](const auto& run) { return run.start + run.length <= start; });
        run = std::find_if(run, runs.end(), [](const auto& run) { return run.format.hasProperty(cardRefProperty); });
        firstRef_ = run == runs.end() ? -1 : run->start;
    }
    hasRefs_ = firstRef_ >= 0;
    setMouseTracking(hasRefs_);
    if (!hasRefs_)
        closeQuickView();
}

void SelectableText::hover(const QPointF& point) {
    const auto hit = cardRefAt(point);
    if (!hit || !refs_ || !refs_->resolve(hit->first)) {
        closeQuickView();
        setCursor(Qt::IBeamCursor);
        return;
    }
    setCursor(Qt::PointingHandCursor);
    if (quickView_ && quickRange_ == hit->second)
        return;
    closeQuickView();
    const QRectF rect = rangeRect(hit->second);
    if (rect.isEmpty())
        return;
    QWidget* card = refs_->makeQuickView(hit->first);
    if (!card)
        return;
    auto* panel = new QWidget(this, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    panel->setAttribute(Qt::WA_ShowWithoutActivating);
    panel->setAccessibleName(QStringLiteral("Card"));
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(card);
    panel->adjustSize();
    panel->move(mapToGlobal(QPointF(rect.left(), rect.bottom()).toPoint()));
    panel->show();
    quickView_ = panel;
    quickRange_ = hit->second;
}

void SelectableText::closeQuickView() {
    if (!quickView_)
        return;
    retire(quickView_);
    quickView_ = nullptr;
}

void SelectableText::paintEvent(QPaintEvent* event) {
    const QTextDocument& document = laidOut();
    QPainter painter(this);
    painter.setClipRect(event->rect());
    // Highlight and selection are backgrounds painted under the text: the document is never touched.
    auto fill = [&](TextRange range, const QColor& color) {
        for (const QRectF& rect : rangeRects(range))
            if (rect.intersects(event->rect()))
                painter.fillRect(rect, color);
    };
    if (const auto painted = paintedHighlight())
        fill(*painted, Theme::nsHighlight());
    fill(selection(), Theme::nsAccentWash());
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = palette();
    context.palette.setColor(QPalette::Text, Theme::nsInk());
    context.clip = QRectF(event->rect());
    document.documentLayout()->draw(&painter, context);
    if (caretShown_ && hasFocus())
        painter.fillRect(caretRect(), Theme::nsInk());
}

QRectF SelectableText::caretRect() {
    const QTextDocument& document = laidOut();
    const QTextBlock block = document.findBlock(position_);
    if (!block.isValid())
        return {};
    // Asking for the block's rectangle lays it out.
    document.documentLayout()->blockBoundingRect(block);
    const QTextLayout* layout = block.layout();
    if (!layout)
        return {};
    const QTextLine line = layout->lineForTextPosition(position_ - block.position());
    if (!line.isValid())
        return {};
    const double x = line.cursorToX(position_ - block.position());
    return QRectF(x, line.y(), 1, line.height()).translated(layout->position());
}

void SelectableText::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // With static contents (a growing note's text) Qt paints only the new strip: a new width breaks lines anew.
    if (event->size().width() != event->oldSize().width())
        update();
    closeQuickView();
}

void SelectableText::mousePressEvent(QMouseEvent* event) {
    const QPointF point = event->position();
    if (event->button() == Qt::RightButton) {
        if (!onSelect_ || !window()) {
            event->ignore();
            return;
        }
        rightClick(point);
        event->accept();
        return;
    }
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    if (const auto hit = cardRefAt(point); hit && refs_ && refs_->resolve(hit->first)) {
        closeQuickView();
        refs_->open(hit->first);
        event->accept();
        return;
    }
    if (std::exchange(caretShown_, false))
        update();
    const int position = positionAt(point);
    if (event->modifiers() & Qt::ShiftModifier)
        setSelection(anchor_, position);
    else
        setSelection(position, position);
    if (anchor_ == position_)
        closePresenter();
    dragging_ = true;
    event->accept();
}

void SelectableText::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_ && (event->buttons() & Qt::LeftButton)) {
        setSelection(anchor_, positionAt(event->position()));
        return;
    }
    if (hasRefs_)
        hover(event->position());
}

void SelectableText::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !dragging_)
        return;
    dragging_ = false;
    report();
}

void SelectableText::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const QPointF point = event->position();
    if (const auto word = wordAt(characterAt(*this, positionAt(point), point)))
        setSelection(word->start, word->end());
    dragging_ = true;
}

void SelectableText::contextMenuEvent(QContextMenuEvent* event) {
    if (event->reason() == QContextMenuEvent::Keyboard) {
        // The Menu key's own press follows on X11 and Wayland: it has been answered here.
        menuKeyAnswered_ = true;
        keyboardContextMenu();
        return;
    }
    if (onSelect_)
        return;
    showMenu(event->globalPos());
}

void SelectableText::showMenu(const QPoint& globalPos) {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QAction* copy = menu->addAction(QStringLiteral("Copy"), this, [this] {
        QGuiApplication::clipboard()->setText(selectedSource());
    });
    copy->setEnabled(selection().length > 0);
    menu->addAction(QStringLiteral("Select All"), this, [this] { select({0, text_.length()}); });
    menu->popup(globalPos);
}

void SelectableText::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy)) {
        if (selection().length > 0)
            QGuiApplication::clipboard()->setText(selectedSource());
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        select({0, text_.length()});
        return;
    }
    // The platform turns the Menu key into a context-menu event before its press; Shift+F10 comes as a key.
    if (event->key() == Qt::Key_Menu && event->modifiers() == Qt::NoModifier) {
        if (!std::exchange(menuKeyAnswered_, false))
            keyboardContextMenu();
        return;
    }
    if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) {
        keyboardContextMenu();
        return;
    }
    if (moveCaret(*event))
        return;
    QWidget::keyPressEvent(event);
}

bool SelectableText::moveCaret(const QKeyEvent& event) {
    struct Move {
        QKeySequence::StandardKey move;
        QKeySequence::StandardKey extend;
        QTextCursor::MoveOperation operation;
    };
    static constexpr Move moves[] = {
        {QKeySequence::MoveToNextChar, QKeySequence::SelectNextChar, QTextCursor::NextCharacter},
        {QKeySequence::MoveToPreviousChar, QKeySequence::SelectPreviousChar, QTextCursor::PreviousCharacter},
        {QKeySequence::MoveToNextWord, QKeySequence::SelectNextWord, QTextCursor::NextWord},
        {QKeySequence::MoveToPreviousWord, QKeySequence::SelectPreviousWord, QTextCursor::PreviousWord},
        {QKeySequence::MoveToNextLine, QKeySequence::SelectNextLine, QTextCursor::Down},
        {QKeySequence::MoveToPreviousLine, QKeySequence::SelectPreviousLine, QTextCursor::Up},
        {QKeySequence::MoveToStartOfLine, QKeySequence::SelectStartOfLine, QTextCursor::StartOfLine},
        {QKeySequence::MoveToEndOfLine, QKeySequence::SelectEndOfLine, QTextCursor::EndOfLine},
        {QKeySequence::MoveToStartOfDocument, QKeySequence::SelectStartOfDocument, QTextCursor::Start},
        {QKeySequence::MoveToEndOfDocument, QKeySequence::SelectEndOfDocument, QTextCursor::End},
    };
    for (const Move& move : moves) {
        const bool extend = event.matches(move.extend);
        if (!extend && !event.matches(move.move))
            continue;
        const TextRange selected = selection();
        // An arrow without Shift leaves a selection at its near end, as text fields do.
        if (!extend && selected.length > 0 &&
            (move.operation == QTextCursor::NextCharacter || move.operation == QTextCursor::PreviousCharacter)) {
            const int end = move.operation == QTextCursor::NextCharacter ? selected.end() : selected.start;
            caretShown_ = true;
            setSelection(end, end);
            return true;
        }
        laidOut();
        QTextCursor cursor(&document_);
        cursor.setPosition(std::clamp(anchor_, 0, text_.length()));
        cursor.setPosition(std::clamp(position_, 0, text_.length()), QTextCursor::KeepAnchor);
        cursor.movePosition(move.operation, extend ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor);
        const int position = std::clamp(cursor.position(), 0, text_.length());
        caretShown_ = true;
        setSelection(extend ? anchor_ : position, position);
        update();
        return true;
    }
    return false;
}

// The caret shows once the keyboard is used here (Tab, a key that moves it), not for a click.
void SelectableText::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason ||
        event->reason() == Qt::ShortcutFocusReason)
        caretShown_ = true;
    update();
}

void SelectableText::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    // Another window or a menu taking the focus for a while keeps the caret for the return.
    if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
        caretShown_ = false;
    update();
}

void SelectableText::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    closeQuickView();
}

void SelectableText::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    closeQuickView();
    // Out of sight with its page (a closed tab, another pane): nothing is left to act on. A minimised
    // window is not.
    if (!event->spontaneous())
        withdrawOffer();
}

double SelectableText::measureWidth(std::optional<double> proposal) const {
    if (wraps_ && proposal && std::isfinite(*proposal))
        return std::max(*proposal, narrowestWidth);
    return oneLineWidth;
}

QSizeF SelectableText::measure(double width) {
    QSizeF size;
    if (const auto found = sizes_.constFind(width); found != sizes_.constEnd()) {
        size = *found;
    } else {
        // A wrapping width is measured on the shown document, which the paint then finds laid out.
        if (width == oneLineWidth) {
            size = oneLineSize();
        } else if (!breaksLines(width) && width >= oneLineSize().width()) {
            // Every line of the one-line layout fits, so lines break just as there: a layout asking at its
            // preferred width never lays the shown document out again.
            size = oneLineSize();
        } else {
            layOut(width);
            size = QSizeF(document_.idealWidth(), document_.size().height());
        }
        ++stats_.measures;
        stats_.lastMeasureWidth = width;
        if (sizes_.size() >= cachedWidths) {
            sizes_.clear();
            ++stats_.cacheClears;
        }
        sizes_.insert(width, size);
    }
    const QSizeF answer(std::min(std::ceil(size.width()), width), std::ceil(size.height()));
    told_.insert(width, answer);
    return answer;
}

// A paragraph that breaks at a width does not fit on one line there, nor at any narrower width; a line ended
// by a line separator is not a break.
bool SelectableText::breaksLines(double width) {
    if (laidOutWidth_ < width)
        return false;
    // Asking for the size finishes a layout that the document left for later.
    document_.size();
    for (QTextBlock block = document_.begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        for (int i = 0; i + 1 < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            const int last = block.position() + line.textStart() + line.textLength() - 1;
            if (document_.characterAt(last) != QChar::LineSeparator)
                return true;
        }
    }
    return false;
}

// Taken from the shown document where it is laid out without a break; else it is laid out at the one-line
// width (its shaped text is kept, so that going back to a wrapping width only breaks lines).
QSizeF SelectableText::oneLineSize() {
    if (!oneLine_) {
        if (laidOutWidth_ < 0 || breaksLines(laidOutWidth_))
            layOut(oneLineWidth);
        oneLine_ = QSizeF(document_.idealWidth(), document_.size().height());
    }
    return *oneLine_;
}

bool SelectableText::hasHeightForWidth() const {
    return wraps_;
}

int SelectableText::heightForWidth(int width) const {
    auto* self = const_cast<SelectableText*>(this);
    return static_cast<int>(self->measure(measureWidth(width)).height());
}

QSize SelectableText::sizeHint() const {
    auto* self = const_cast<SelectableText*>(this);
    return self->measure(oneLineWidth).toSize();
}

QSize SelectableText::minimumSizeHint() const {
    const QSize hint = sizeHint();
    if (!wraps_)
        return hint;
    return {std::min(hint.width(), static_cast<int>(narrowestWidth)), hint.height()};
}

} // namespace vesk
