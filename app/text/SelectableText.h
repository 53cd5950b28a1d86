#pragma once

// The read-only, selectable text view of the application: it draws an attributed text as built, paints the
// spoken-word highlight and the selection at paint time (no edit of the document, no relayout), measures
// itself for a width through a small size cache, reports each finished mouse selection, closes the
// selection widget when the selection collapses, and lets card references be hovered (a quick view) and
// clicked (open or add the card). A new text tells the layouts only when a size it handed out changed, so
// that a text growing within its lines (a streamed reply) lays out nothing around it.

#include "text/AttributedText.h"
#include "text/TextSelection.h"

#include <QHash>
#include <QPointer>
#include <QTextDocument>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace vesk {

class SelectionPresenter;

// What a card reference's key stands for: a card of the bag, or a card the tutor offers.
struct RefTarget {
    // The card kind, which gives the reference its tint.
    QString kind;
    bool bagged = false;
    bool operator==(const RefTarget&) const = default;
};

// The card references of a text: what the view asks of them on hover and click.
class TextRefs {
public:
    virtual ~TextRefs() = default;
    // The card the key stands for, or nothing.
    virtual std::optional<RefTarget> resolve(const QString& key) const = 0;
    // Opens the card in the bag, or adds the offered card; returns at once.
    virtual void open(const QString& key) = 0;
    // A new quick view of the key's card, or nullptr when there is none to show.
    virtual QWidget* makeQuickView(const QString& key) = 0;
};

class SelectableText final : public QWidget {
    Q_OBJECT
public:
    using OnSelect = std::function<void(const TextSelection&)>;

    // What the tests and the benchmark read about the work done.
    struct Stats {
        // Layouts of the shown document (new text, new width).
        int layouts = 0;
        // Sizes measured (cache misses) and cache emptyings.
        int measures = 0;
        int cacheClears = 0;
        double lastMeasureWidth = 0;
    };

    explicit SelectableText(SelectionPresenter& presenter, QWidget* parent = nullptr);
    ~SelectableText() override;

    // Replaces the document only when the text differs from the one shown; the selection is cleared.
    void setText(const AttributedText& text);
    // The same words drawn otherwise (references resolved anew): the selection is carried over to the new
    // text, past the badges that came or went, and the selection widget stays.
    void restyle(const AttributedText& text);
    const AttributedText& text() const { return text_; }
    // The range to paint with the highlight background; a range outside the text paints nothing.
    void setHighlight(std::optional<TextRange> range);
    const std::optional<TextRange>& highlight() const { return highlight_; }
    // The highlight as painted: the requested range when it lies inside the text.
    std::optional<TextRange> paintedHighlight() const;
    // True: wrap to the width given; false: keep one line.
    void setWraps(bool wraps);
    bool wraps() const { return wraps_; }
    // Not owned; nullptr turns hover and click on references off.
    void setRefs(TextRefs* refs);
    TextRefs* refs() const { return refs_; }
    // Without it, nothing is reported and right click shows the usual menu.
    void setOnSelect(OnSelect onSelect);
    // Texts that assistive technologies read as parts of this one, each on its own, after its references:
    // what a drawn text merges (a word diff) told apart.
    void setAccessibleParts(QStringList parts);
    const QStringList& accessibleParts() const { return accessibleParts_; }

    // The current selection in shown offsets (length 0 when collapsed).
    TextRange selection() const;
    // Where the keyboard's caret stands: the moving end of the selection.
    int caret() const { return position_; }
    // Selects without reporting (as the keyboard does).
    void select(TextRange range);
    // The union of the glyph rectangles of the range, in view coordinates; empty when it has none.
    QRectF rangeRect(TextRange range) const;
    // The glyph rectangles of the range, one per line, in view coordinates.
    QList<QRectF> rangeRects(TextRange range) const;
    // The caret position nearest to a point (view coordinates).
    int positionAt(const QPointF& point) const;
    // The drawn line holding the character at `index`, or nothing outside the text.
    std::optional<TextRange> lineAt(int index) const;

    // The size of the text laid out at `width` (cached per width, at most 8 widths).
    QSizeF measure(double width);
    // The width a layout proposal is measured at: at least 64 when wrapping, else 10000.
    double measureWidth(std::optional<double> proposal) const;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    const Stats& stats() const { return stats_; }
    int cachedSizes() const { return static_cast<int>(sizes_.size()); }
    QWidget* quickView() const { return quickView_; }
    // The reference run under a point (view coordinates), or nothing.
    std::optional<std::pair<QString, TextRange>> cardRefAt(const QPointF& point) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void replaceText(const AttributedText& text, std::optional<TextRange> keep);
    void layOut(double width);
    // The size at the one-line width, measured once per text.
    QSizeF oneLineSize();
    // Whether a paragraph of the shown document, laid out at `width` or wider, breaks into lines.
    bool breaksLines(double width);
    // Whether the sizes handed out since the layouts were last told still hold for the text.
    bool toldSizesHold();
    void tellLayouts();
    void refill(QTextDocument& document, int start);
    // The document as drawn, laid out at the view's width.
    const QTextDocument& laidOut();
    bool drawsOneLine();
    std::optional<TextRange> wordAt(int index) const;
    void setSelection(int anchor, int position);
    void report();
    void rightClick(const QPointF& point);
    // The context-menu key: a right click on the keyboard's selection, or on the word at the caret.
    void keyboardContextMenu();
    void showMenu(const QPoint& globalPos);
    // Moves the caret as the key asks (extending the selection with Shift); false for any other key.
    bool moveCaret(const QKeyEvent& event);
    QRectF caretRect();
    void hover(const QPointF& point);
    void closeQuickView();
    // Closes the card this text's selection was offered to, while it still shows that offer.
    void withdrawOffer();
    // Closes what the presenter shows, unless the presenter is gone.
    void closePresenter();
    void updateTracking(int start);
    QString selectedSource() const;

    SelectionPresenter& presenter_;
    std::weak_ptr<const void> presenterLife_;
    AttributedText text_;
    QTextDocument document_;
    QHash<double, QSizeF> sizes_;
    // The sizes handed out since the layouts were last told of a change, by width.
    QHash<double, QSizeF> told_;
    // The size at the one-line width, apart from the cache of widths.
    std::optional<QSizeF> oneLine_;
    double laidOutWidth_ = -1;
    // Whether every paragraph runs left to right from the left edge; known once asked.
    std::optional<bool> leftAligned_;
    // The document drawn last; none before the first paint.
    const QTextDocument* drawn_ = nullptr;
    // Where the first card reference starts; -1 when there is none.
    int firstRef_ = -1;
    std::optional<TextRange> highlight_;
    bool wraps_ = true;
    bool hasRefs_ = false;
    TextRefs* refs_ = nullptr;
    OnSelect onSelect_;
    // The owner of the card the selection was last offered to.
    std::optional<QString> offered_;
    QStringList accessibleParts_;
    int anchor_ = 0;
    int position_ = 0;
    bool dragging_ = false;
    // A keyboard context-menu event was answered and the Menu key's press has not come yet.
    bool menuKeyAnswered_ = false;
    // Whether the caret is drawn while the text has the focus: the keyboard has been used here.
    bool caretShown_ = false;
    QPointer<QWidget> quickView_;
    TextRange quickRange_;
    Stats stats_;
};

} // namespace vesk
