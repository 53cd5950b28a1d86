#include "text/SelectableTextAccessible.h"

#include "Clock.h"
#include "text/Accessibility.h"
#include "text/CardRefAccessible.h"
#include "text/SelectableText.h"
#include "text/TextPartAccessible.h"

#include <algorithm>

namespace vesk {

namespace {

constexpr Clock::Duration updateEvery{250};

// The key of the reference a run shows, or an empty string.
QString refKey(const AttributedText::Run& run) {
    return run.format.property(cardRefProperty).toString();
}

SelectableTextAccessible* interfaceOf(SelectableText& view) {
    if (!Accessibility::telling())
        return nullptr;
    return dynamic_cast<SelectableTextAccessible*>(QAccessible::queryAccessibleInterface(&view));
}

// A view with accessible parts reads as them, a line each: what it draws merges them.
QString readable(const SelectableText& view) {
    if (!view.accessibleParts().isEmpty())
        return view.accessibleParts().join(QLatin1Char('\n'));
    return view.text().plainText();
}

} // namespace

SelectableTextAccessible::SelectableTextAccessible(SelectableText* view)
    : QAccessibleWidget(view, QAccessible::StaticText), told_(readable(*view)) {}

SelectableTextAccessible::~SelectableTextAccessible() {
    for (const Link& link : links_)
        QAccessible::deleteAccessibleInterface(link.id);
    for (const QAccessible::Id part : parts_)
        QAccessible::deleteAccessibleInterface(part);
}

void SelectableTextAccessible::textChanged(SelectableText& view) {
    if (auto* accessible = interfaceOf(view))
        accessible->scheduleUpdate();
}

void SelectableTextAccessible::selectionChanged(SelectableText& view) {
    if (auto* accessible = interfaceOf(view); accessible && !accessible->partsRead()) {
        if (accessible->selectionCount() == 0) {
            QAccessibleTextCursorEvent moved(&view, accessible->cursorPosition());
            Accessibility::tell(moved);
            return;
        }
        int start = 0;
        int end = 0;
        accessible->selection(0, &start, &end);
        QAccessibleTextSelectionEvent event(&view, start, end);
        event.setCursorPosition(accessible->cursorPosition());
        Accessibility::tell(event);
    }
}

void SelectableTextAccessible::scheduleUpdate() {
    if (scheduled_)
        return;
    scheduled_ = true;
    // A timer that fired is dropped here, outside its own call.
    pending_ = Accessibility::pacing().after(updateEvery, widget(), [this] {
        scheduled_ = false;
        sendUpdate();
    });
}

void SelectableTextAccessible::sendUpdate() {
    const QString now = readable(view());
    if (now == told_)
        return;
    const auto common = std::mismatch(told_.cbegin(), told_.cend(), now.cbegin(), now.cend());
    const int from = static_cast<int>(common.first - told_.cbegin());
    QAccessibleTextUpdateEvent update(widget(), from, told_.mid(from), now.mid(from));
    told_ = now;
    Accessibility::tell(update);
    if (widget()->accessibleName().isEmpty()) {
        QAccessibleEvent named(widget(), QAccessible::NameChanged);
        Accessibility::tell(named);
    }
}

SelectableText& SelectableTextAccessible::view() const {
    return *static_cast<SelectableText*>(widget());
}

bool SelectableTextAccessible::partsRead() const {
    return !view().accessibleParts().isEmpty();
}

void* SelectableTextAccessible::interface_cast(QAccessible::InterfaceType type) {
    if (type == QAccessible::TextInterface)
        return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

QString SelectableTextAccessible::text(QAccessible::Text kind) const {
    if (kind != QAccessible::Name || !widget()->accessibleName().isEmpty())
        return QAccessibleWidget::text(kind);
    QString name = readable(view());
    if (name.size() > longestName) {
        const int space = static_cast<int>(name.lastIndexOf(QLatin1Char(' '), longestName));
        name = name.left(space > longestName / 2 ? space : longestName) + QChar(0x2026);
    }
    return name.simplified();
}

QAccessible::State SelectableTextAccessible::state() const {
    QAccessible::State state = QAccessibleWidget::state();
    state.readOnly = true;
    state.selectableText = true;
    state.multiLine = view().wraps();
    return state;
}

const std::vector<SelectableTextAccessible::Link>& SelectableTextAccessible::links() const {
    std::vector<Link> now;
    const auto& runs = view().text().runs();
    for (auto run = runs.begin(); run != runs.end();) {
        const QString key = refKey(*run);
        auto last = run;
        while (!key.isEmpty() && std::next(last) != runs.end() && refKey(*std::next(last)) == key)
            ++last;
        if (!key.isEmpty())
            now.push_back({key, {run->start, last->start + last->length - run->start}});
        run = std::next(last);
    }
    // A link keeps its interface while its reference stays where it was.
    for (Link& link : now) {
        auto same = std::find_if(links_.begin(), links_.end(), [&](const Link& old) {
            return old.id && old.key == link.key && old.range == link.range;
        });
        if (same != links_.end())
            std::swap(link.id, same->id);
        else
            link.id = QAccessible::registerAccessibleInterface(
                new CardRefAccessible(&view(), link.key, link.range));
    }
    for (const Link& old : links_)
        if (old.id)
            QAccessible::deleteAccessibleInterface(old.id);
    links_ = std::move(now);
    return links_;
}

const std::vector<QAccessible::Id>& SelectableTextAccessible::parts() const {
    if (view().accessibleParts() == partTexts_)
        return parts_;
    for (const QAccessible::Id part : parts_)
        QAccessible::deleteAccessibleInterface(part);
    parts_.clear();
    partTexts_ = view().accessibleParts();
    for (const QString& text : partTexts_)
        parts_.push_back(QAccessible::registerAccessibleInterface(new TextPartAccessible(&view(), text)));
    return parts_;
}

int SelectableTextAccessible::childCount() const {
    return static_cast<int>(links().size() + parts().size());
}

QAccessibleInterface* SelectableTextAccessible::child(int index) const {
    const auto& all = links();
    const auto count = static_cast<int>(all.size());
    if (index < 0)
        return nullptr;
    if (index < count)
        return QAccessible::accessibleInterface(all[index].id);
    const auto& more = parts();
    if (index - count >= static_cast<int>(more.size()))
        return nullptr;
    return QAccessible::accessibleInterface(more[static_cast<std::size_t>(index - count)]);
}

int SelectableTextAccessible::indexOfChild(const QAccessibleInterface* child) const {
    const auto& all = links();
    for (std::size_t i = 0; i < all.size(); ++i)
        if (QAccessible::accessibleInterface(all[i].id) == child)
            return static_cast<int>(i);
    const auto& more = parts();
    for (std::size_t i = 0; i < more.size(); ++i)
        if (QAccessible::accessibleInterface(more[i]) == child)
            return static_cast<int>(all.size() + i);
    return -1;
}

QAccessibleInterface* SelectableTextAccessible::childAt(int x, int y) const {
    const QPoint point(x, y);
    // The parts cover the whole view: only the references are found by a point.
    for (int i = 0; i < static_cast<int>(links().size()); ++i)
        if (QAccessibleInterface* link = child(i); link && link->rect().contains(point))
            return link;
    return nullptr;
}

int SelectableTextAccessible::shown(int plain) const {
    const auto range = view().text().shownRange({plain, 0});
    return range ? range->start : view().text().length();
}

void SelectableTextAccessible::selection(int selectionIndex, int* startOffset, int* endOffset) const {
    *startOffset = *endOffset = 0;
    const TextRange range = view().selection();
    if (selectionIndex != 0 || range.length == 0 || partsRead())
        return;
    *startOffset = view().text().plainOffset(range.start);
    *endOffset = view().text().plainOffset(range.end());
}

int SelectableTextAccessible::selectionCount() const {
    return view().selection().length > 0 && !partsRead() ? 1 : 0;
}

void SelectableTextAccessible::addSelection(int startOffset, int endOffset) {
    setSelection(0, startOffset, endOffset);
}

void SelectableTextAccessible::removeSelection(int selectionIndex) {
    if (selectionIndex == 0 && !partsRead())
        view().select({view().selection().start, 0});
}

void SelectableTextAccessible::setSelection(int selectionIndex, int startOffset, int endOffset) {
    if (selectionIndex != 0 || endOffset < startOffset || partsRead())
        return;
    if (const auto range = view().text().shownRange({startOffset, endOffset - startOffset}))
        view().select(*range);
}

int SelectableTextAccessible::cursorPosition() const {
    if (partsRead())
        return 0;
    return view().text().plainOffset(view().caret());
}

void SelectableTextAccessible::setCursorPosition(int position) {
    if (position >= 0 && position <= characterCount() && !partsRead())
        view().select({shown(position), 0});
}

QString SelectableTextAccessible::text(int startOffset, int endOffset) const {
    const QString plain = readable(view());
    if (endOffset < 0 || endOffset > plain.size())
        endOffset = static_cast<int>(plain.size());
    if (startOffset < 0 || startOffset >= endOffset)
        return {};
    return plain.mid(startOffset, endOffset - startOffset);
}

// Lines are the lines as drawn; every other boundary is found in the text alone.
QString SelectableTextAccessible::textAtOffset(int offset, QAccessible::TextBoundaryType boundary,
                                               int* startOffset, int* endOffset) const {
    if (boundary != QAccessible::LineBoundary || partsRead())
        return QAccessibleTextInterface::textAtOffset(offset, boundary, startOffset, endOffset);
    *startOffset = *endOffset = -1;
    const int count = characterCount();
    if (offset < 0 || offset > count || count == 0)
        return {};
    const auto line = view().lineAt(shown(std::min(offset, count - 1)));
    if (!line)
        return {};
    *startOffset = view().text().plainOffset(line->start);
    *endOffset = view().text().plainOffset(line->end());
    return text(*startOffset, *endOffset);
}

QString SelectableTextAccessible::textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary,
                                                   int* startOffset, int* endOffset) const {
    if (boundary != QAccessible::LineBoundary || partsRead())
        return QAccessibleTextInterface::textBeforeOffset(offset, boundary, startOffset, endOffset);
    int start = 0;
    int end = 0;
    textAtOffset(offset, boundary, &start, &end);
    if (start <= 0) {
        *startOffset = *endOffset = -1;
        return {};
    }
    return textAtOffset(start - 1, boundary, startOffset, endOffset);
}

QString SelectableTextAccessible::textAfterOffset(int offset, QAccessible::TextBoundaryType boundary,
                                                  int* startOffset, int* endOffset) const {
    if (boundary != QAccessible::LineBoundary || partsRead())
        return QAccessibleTextInterface::textAfterOffset(offset, boundary, startOffset, endOffset);
    int start = 0;
    int end = 0;
    textAtOffset(offset, boundary, &start, &end);
    if (end < 0 || end >= characterCount()) {
        *startOffset = *endOffset = -1;
        return {};
    }
    return textAtOffset(end, boundary, startOffset, endOffset);
}

int SelectableTextAccessible::characterCount() const {
    if (partsRead())
        return static_cast<int>(readable(view()).size());
    const AttributedText& text = view().text();
    return text.length() - static_cast<int>(text.badges().size());
}

QRect SelectableTextAccessible::characterRect(int offset) const {
    if (offset < 0 || offset >= characterCount())
        return {};
    // The parts' characters stand nowhere on their own: the whole view.
    if (partsRead())
        return QRect(view().mapToGlobal(QPoint(0, 0)), view().size());
    const QRect local = view().rangeRect({shown(offset), 1}).toAlignedRect();
    if (local.isEmpty())
        return {};
    return QRect(view().mapToGlobal(local.topLeft()), local.size());
}

int SelectableTextAccessible::offsetAtPoint(const QPoint& point) const {
    const QPoint local = view().mapFromGlobal(point);
    if (!view().rect().contains(local) || partsRead())
        return -1;
    return view().text().plainOffset(view().positionAt(local));
}

void SelectableTextAccessible::scrollToSubstring(int, int) {}

QString SelectableTextAccessible::attributes(int offset, int* startOffset, int* endOffset) const {
    *startOffset = 0;
    *endOffset = characterCount();
    Q_UNUSED(offset);
    return {};
}

} // namespace vesk
