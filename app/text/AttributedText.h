#pragma once

// A string with its formats, as the text views draw it: runs of character formats, one paragraph format,
// and inline badge pictures (one U+FFFC each). Offsets are UTF-16 code units of `text()`; the offsets of
// the same text without its badges are "plain" offsets, and the map between the two lives here.

#include <QColor>
#include <QHash>
#include <QImage>
#include <QString>
#include <QTextBlockFormat>
#include <QTextCharFormat>

#include <optional>
#include <vector>

class QTextDocument;

namespace vesk {

// The format property holding a card reference's key (a string) on the runs that show the reference.
inline constexpr int cardRefProperty = QTextFormat::UserProperty + 1;

inline constexpr QChar badgeCharacter = QChar(0xFFFC);

// A span of UTF-16 code units, end exclusive.
struct TextRange {
    int start = 0;
    int length = 0;

    int end() const { return start + length; }
    bool contains(int index) const { return index >= start && index < end(); }
    bool operator==(const TextRange&) const = default;
};

class AttributedText {
public:
    struct Run {
        int start = 0;
        int length = 0;
        QTextCharFormat format;
        bool operator==(const Run&) const = default;
    };

    AttributedText() = default;
    explicit AttributedText(QTextBlockFormat paragraph) : paragraph_(std::move(paragraph)) {}
    // One run of `text` in `format`.
    AttributedText(const QString& text, const QTextCharFormat& format, QTextBlockFormat paragraph = {});

    void append(const QString& text, const QTextCharFormat& format);
    // Another text's characters, runs and badges after these (its paragraph format is not taken).
    void append(const AttributedText& other);
    // A badge picture: one U+FFFC drawn as `image`, named and sized by `format`.
    void appendBadge(const QTextImageFormat& format, const QImage& image);
    // Merges `format` into every run of `range` (splitting runs at its ends); a range outside the text is
    // ignored.
    void mergeFormat(TextRange range, const QTextCharFormat& format);

    const QString& text() const { return text_; }
    int length() const { return static_cast<int>(text_.size()); }
    const std::vector<Run>& runs() const { return runs_; }
    const QTextBlockFormat& paragraph() const { return paragraph_; }
    void setParagraph(QTextBlockFormat paragraph) { paragraph_ = std::move(paragraph); }
    // Shown offsets of the badges, ascending.
    const std::vector<int>& badges() const { return badges_; }

    // The text without its badges.
    QString plainText() const;
    // A range of the plain text in shown offsets: a start at a badge's position moves past the badge, an
    // end there stays before it. Nothing when the range is outside the plain text.
    std::optional<TextRange> shownRange(TextRange plain) const;
    // The plain offset of a shown offset (badges before it are not counted).
    int plainOffset(int shown) const;

    // The badge pictures by name.
    const QHash<QString, QImage>& images() const { return images_; }

    // Same characters, formats and badges (a badge's name stands for its picture).
    bool operator==(const AttributedText& other) const {
        return text_ == other.text_ && runs_ == other.runs_ && paragraph_ == other.paragraph_ &&
               badges_ == other.badges_;
    }

private:
    QString text_;
    std::vector<Run> runs_;
    QTextBlockFormat paragraph_;
    std::vector<int> badges_;
    QHash<QString, QImage> images_;
};

// Puts the text into the document so that document positions equal UTF-16 offsets of the text: each "\r"
// becomes a zero-width space (the document would join "\r\n" into one position); badges become images.
void fillDocument(QTextDocument& document, const AttributedText& text);
// Puts `text` from `start` on in place of what the document holds from there (the document holds an earlier
// form of the text, the same up to `start`); the blocks before keep their layout.
void refillDocument(QTextDocument& document, const AttributedText& text, int start);
// Where `next` starts to differ from `previous` (characters, formats, pictures), backed up to the start of its
// paragraph; 0 when the paragraph formats differ.
int firstChangedParagraph(const AttributedText& previous, const AttributedText& next);

} // namespace vesk
