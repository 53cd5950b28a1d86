#include "text/AttributedText.h"

#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vesk {

AttributedText::AttributedText(const QString& text, const QTextCharFormat& format, QTextBlockFormat paragraph)
    : paragraph_(std::move(paragraph)) {
    append(text, format);
}

void AttributedText::append(const QString& text, const QTextCharFormat& format) {
    if (text.isEmpty())
        return;
    if (!runs_.empty() && runs_.back().format == format && !runs_.back().format.isImageFormat())
        runs_.back().length += static_cast<int>(text.size());
    else
        runs_.push_back({length(), static_cast<int>(text.size()), format});
    text_ += text;
}

void AttributedText::append(const AttributedText& other) {
    const int offset = length();
    for (const Run& run : other.runs_) {
        Run moved{offset + run.start, run.length, run.format};
        if (!runs_.empty() && runs_.back().format == moved.format && !moved.format.isImageFormat() &&
            runs_.back().start + runs_.back().length == moved.start)
            runs_.back().length += moved.length;
        else
            runs_.push_back(std::move(moved));
    }
    for (const int badge : other.badges_)
        badges_.push_back(offset + badge);
    images_.insert(other.images_);
    text_ += other.text_;
}

void AttributedText::appendBadge(const QTextImageFormat& format, const QImage& image) {
    badges_.push_back(length());
    runs_.push_back({length(), 1, format});
    images_.insert(format.name(), image);
    text_ += badgeCharacter;
}

void AttributedText::mergeFormat(TextRange range, const QTextCharFormat& format) {
    if (range.start < 0 || range.length <= 0 || range.end() > length())
        return;
    std::vector<Run> out;
    out.reserve(runs_.size() + 2);
    for (const Run& run : runs_) {
        const int cuts[] = {run.start, std::clamp(range.start, run.start, run.start + run.length),
                            std::clamp(range.end(), run.start, run.start + run.length), run.start + run.length};
        for (int i = 0; i < 3; ++i) {
            if (cuts[i + 1] <= cuts[i])
                continue;
            Run piece{cuts[i], cuts[i + 1] - cuts[i], run.format};
            if (i == 1)
                piece.format.merge(format);
            out.push_back(std::move(piece));
        }
    }
    runs_ = std::move(out);
}

QString AttributedText::plainText() const {
    if (badges_.empty())
        return text_;
    QString plain;
    plain.reserve(text_.size());
    int from = 0;
    for (int badge : badges_) {
        plain += QStringView(text_).mid(from, badge - from);
        from = badge + 1;
    }
    plain += QStringView(text_).mid(from);
    return plain;
}

std::optional<TextRange> AttributedText::shownRange(TextRange plain) const {
    const int plainLength = length() - static_cast<int>(badges_.size());
    if (plain.start < 0 || plain.length < 0 || plain.end() > plainLength)
        return std::nullopt;
    // Badge i stands before plain offset badges_[i] - i.
    auto shown = [&](int offset, bool isEnd) {
        int before = 0;
        for (std::size_t i = 0; i < badges_.size(); ++i) {
            const int at = badges_[i] - static_cast<int>(i);
            if (isEnd ? at < offset : at <= offset)
                ++before;
            else
                break;
        }
        return offset + before;
    };
    const int start = shown(plain.start, false);
    const int end = plain.length > 0 ? shown(plain.end(), true) : start;
    return TextRange{start, end - start};
}

int AttributedText::plainOffset(int shown) const {
    const auto before = std::lower_bound(badges_.begin(), badges_.end(), shown) - badges_.begin();
    return shown - static_cast<int>(before);
}

void fillDocument(QTextDocument& document, const AttributedText& text) {
    document.clear();
    refillDocument(document, text, 0);
}

void refillDocument(QTextDocument& document, const AttributedText& text, int start) {
    for (auto image = text.images().begin(); image != text.images().end(); ++image)
        document.addResource(QTextDocument::ImageResource, QUrl(image.key()), image.value());
    QTextCursor cursor(&document);
    // One edit block: the cursor then never lays the document out to place itself after each change.
    cursor.beginEditBlock();
    cursor.setPosition(start);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    if (start == 0)
        cursor.setBlockFormat(text.paragraph());
    for (const auto& run : text.runs()) {
        if (run.start + run.length <= start)
            continue;
        if (run.format.isImageFormat()) {
            cursor.insertImage(run.format.toImageFormat());
            continue;
        }
        const int from = std::max(run.start, start);
        QString piece = text.text().mid(from, run.start + run.length - from);
        piece.replace(QLatin1Char('\r'), QChar(0x200B));
        cursor.insertText(piece, run.format);
    }
    cursor.endEditBlock();
}

int firstChangedParagraph(const AttributedText& previous, const AttributedText& next) {
    if (!(previous.paragraph() == next.paragraph()))
        return 0;
    const QString& a = previous.text();
    const QString& b = next.text();
    const qsizetype shorter = std::min(a.size(), b.size());
    // A streamed text shares a long start with its last form: compare it a block at a time.
    constexpr qsizetype chunk = 256;
    qsizetype common = 0;
    while (common + chunk <= shorter &&
           std::memcmp(a.constData() + common, b.constData() + common, chunk * sizeof(QChar)) == 0)
        common += chunk;
    while (common < shorter && a[common] == b[common])
        ++common;
    int same = static_cast<int>(common);
    const auto& before = previous.runs();
    const auto& after = next.runs();
    for (std::size_t i = 0; i < before.size() && i < after.size() && before[i].start < same; ++i) {
        if (before[i] == after[i])
            continue;
        // The runs before were the same, so this one starts at the same place.
        if (before[i].format == after[i].format)
            same = std::min(same, before[i].start + std::min(before[i].length, after[i].length));
        else
            same = std::min(same, before[i].start);
        break;
    }
    // A run or picture beyond the common characters.
    if (!(previous.images() == next.images()))
        for (auto image = next.images().begin(); image != next.images().end(); ++image)
            if (previous.images().value(image.key()) != image.value())
                return 0;
    if (same <= 0)
        return 0;
    return static_cast<int>(b.lastIndexOf(QLatin1Char('\n'), same - 1) + 1);
}

} // namespace vesk
