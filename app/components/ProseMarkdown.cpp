#include "components/ProseMarkdown.h"

#include "state/CardRefs.h"

#include <QRegularExpression>

namespace vesk {

namespace {

// A character of the prose, or a whole card reference that markers never split.
struct Unit {
    qsizetype start;
    qsizetype length;
};

class Scanner {
public:
    Scanner(const QString& prose, ProseMarkdown& out) : prose_(prose), out_(out) {}

    void line(const std::vector<Unit>& units, std::size_t from, std::size_t to) {
        // A heading: "#"s and a blank, the rest of the line bold.
        std::size_t i = from;
        while (i < to && i - from < 6 && charAt(units, i) == u'#')
            ++i;
        if (i > from && i < to && charAt(units, i) == u' ') {
            const int start = length();
            inline_(units, i + 1, to);
            out_.styles.push_back({ProseStyle::bold, {start, length() - start}});
            return;
        }
        // A list item: indentation, "-" or "*" and a blank.
        i = from;
        while (i < to && charAt(units, i) == u' ')
            ++i;
        if (i + 1 < to && (charAt(units, i) == u'-' || charAt(units, i) == u'*') && charAt(units, i + 1) == u' ') {
            copy(units, from, i);
            out_.text += QStringLiteral("• ");
            inline_(units, i + 2, to);
            return;
        }
        inline_(units, from, to);
    }

private:
    QChar charAt(const std::vector<Unit>& units, std::size_t i) const {
        return units[i].length == 1 ? prose_[units[i].start] : QChar();
    }
    int length() const { return static_cast<int>(out_.text.size()); }
    void copy(const std::vector<Unit>& units, std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i)
            out_.text += QStringView(prose_).mid(units[i].start, units[i].length);
    }
    bool wordChar(const std::vector<Unit>& units, std::size_t i, std::size_t from, std::size_t to) const {
        if (i < from || i >= to)
            return false;
        const QChar c = charAt(units, i);
        return c.isLetterOrNumber();
    }
    bool blank(const std::vector<Unit>& units, std::size_t i) const {
        const QChar c = charAt(units, i);
        return c == u' ' || c == u'\t';
    }
    bool delimiterAt(const std::vector<Unit>& units, std::size_t i, std::size_t to, QChar marker,
                     std::size_t width) const {
        if (i + width > to)
            return false;
        for (std::size_t k = 0; k < width; ++k)
            if (charAt(units, i + k) != marker)
                return false;
        return true;
    }

    // The closing delimiter of a run opened at `open`, or `to` when it has none.
    std::size_t closing(const std::vector<Unit>& units, std::size_t open, std::size_t from, std::size_t to,
                        QChar marker, std::size_t width) const {
        const std::size_t first = open + width;
        if (first >= to || blank(units, first))
            return to;
        if (marker == u'_' && open > from && wordChar(units, open - 1, from, to))
            return to;
        for (std::size_t k = first + 1; k + width <= to; ++k) {
            if (!delimiterAt(units, k, to, marker, width) || blank(units, k - 1))
                continue;
            // A longer run of the marker is not this closer ("**" does not close "*").
            if (delimiterAt(units, k + width, to, marker, 1))
                continue;
            if (marker == u'_' && wordChar(units, k + width, from, to))
                continue;
            return k;
        }
        return to;
    }

    void inline_(const std::vector<Unit>& units, std::size_t from, std::size_t to) {
        std::size_t i = from;
        while (i < to) {
            const QChar c = charAt(units, i);
            if (c == u'`') {
                std::size_t close = i + 1;
                while (close < to && charAt(units, close) != u'`')
                    ++close;
                if (close < to && close > i + 1) {
                    const int start = length();
                    copy(units, i + 1, close);
                    out_.styles.push_back({ProseStyle::code, {start, length() - start}});
                    i = close + 1;
                    continue;
                }
            }
            if (c == u'*' || c == u'_') {
                const std::size_t width = delimiterAt(units, i, to, c, 2) ? 2 : 1;
                const std::size_t close = closing(units, i, from, to, c, width);
                if (close < to) {
                    const int start = length();
                    inline_(units, i + width, close);
                    out_.styles.push_back(
                        {width == 2 ? ProseStyle::bold : ProseStyle::italic, {start, length() - start}});
                    i = close + width;
                    continue;
                }
                // An unmatched run stays as written, all of it.
                copy(units, i, i + width);
                i += width;
                continue;
            }
            copy(units, i, i + 1);
            ++i;
        }
    }

    const QString& prose_;
    ProseMarkdown& out_;
};

} // namespace

ProseMarkdown proseMarkdown(const QString& prose) {
    ProseMarkdown out;
    static const QRegularExpression markers(QStringLiteral("[*_`#]|(^|\\n)[ ]*- "));
    if (!prose.contains(markers)) {
        out.text = prose;
        return out;
    }
    std::vector<Unit> units;
    units.reserve(static_cast<std::size_t>(prose.size()));
    qsizetype cursor = 0;
    auto chars = [&](qsizetype end) {
        for (; cursor < end; ++cursor)
            units.push_back({cursor, 1});
    };
    for (auto matches = CardRefs::regex().globalMatch(prose); matches.hasNext();) {
        const QRegularExpressionMatch match = matches.next();
        chars(match.capturedStart());
        units.push_back({match.capturedStart(), match.capturedLength()});
        cursor = match.capturedEnd();
    }
    chars(prose.size());
    out.text.reserve(prose.size());
    Scanner scanner(prose, out);
    std::size_t start = 0;
    for (std::size_t i = 0; i <= units.size(); ++i) {
        if (i < units.size() && !(units[i].length == 1 && prose[units[i].start] == u'\n'))
            continue;
        scanner.line(units, start, i);
        if (i < units.size())
            out.text += QLatin1Char('\n');
        start = i + 1;
    }
    return out;
}

} // namespace vesk
