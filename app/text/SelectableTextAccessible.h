#pragma once

// What assistive technologies read of a SelectableText: its text (without badge pictures) through the Text
// interface, its name (the text, cut when long, unless the caller named the view), each card reference as a
// link child that names its card's state and opens it on Press, then its accessible parts as static texts. A
// view with accessible parts reads as them, one a line, not as the merged text it draws.
// Changes of a streaming text are told at most every quarter second, as one update from what was told last.
// Accessibility's factory makes it for every SelectableText.

#include "text/AttributedText.h"

#include <QAccessibleWidget>

#include <memory>
#include <vector>

namespace vesk {

class ClockTimer;
class SelectableText;

class SelectableTextAccessible final : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit SelectableTextAccessible(SelectableText* view);
    ~SelectableTextAccessible() override;

    // What the view calls after its text or selection changed; nothing happens unless changes are told
    // (Accessibility::telling).
    static void textChanged(SelectableText& view);
    static void selectionChanged(SelectableText& view);

    void* interface_cast(QAccessible::InterfaceType type) override;
    QString text(QAccessible::Text kind) const override;
    QAccessible::State state() const override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override;
    int selectionCount() const override;
    void addSelection(int startOffset, int endOffset) override;
    void removeSelection(int selectionIndex) override;
    void setSelection(int selectionIndex, int startOffset, int endOffset) override;
    int cursorPosition() const override;
    void setCursorPosition(int position) override;
    QString text(int startOffset, int endOffset) const override;
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int* startOffset,
                             int* endOffset) const override;
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int* startOffset,
                            int* endOffset) const override;
    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int* startOffset,
                         int* endOffset) const override;
    int characterCount() const override;
    QRect characterRect(int offset) const override;
    int offsetAtPoint(const QPoint& point) const override;
    void scrollToSubstring(int startIndex, int endIndex) override;
    QString attributes(int offset, int* startOffset, int* endOffset) const override;

    // The longest name before it is cut at a word.
    static constexpr int longestName = 160;

private:
    struct Link {
        QString key;
        // Shown offsets of the words (without the badge).
        TextRange range;
        QAccessible::Id id = 0;
    };

    SelectableText& view() const;
    // Whether the Text interface reads the view's accessible parts: then it has no caret or selection, whose
    // offsets are those of the drawn text.
    bool partsRead() const;
    // The shown offset of a plain offset.
    int shown(int plain) const;
    const std::vector<Link>& links() const;
    // The nodes of the view's accessible parts, made again when the parts change.
    const std::vector<QAccessible::Id>& parts() const;
    void scheduleUpdate();
    void sendUpdate();

    // The plain text as last told.
    QString told_;
    std::unique_ptr<ClockTimer> pending_;
    bool scheduled_ = false;
    mutable std::vector<Link> links_;
    mutable QStringList partTexts_;
    mutable std::vector<QAccessible::Id> parts_;
};

} // namespace vesk
