#include "widgets/CorrectionView.h"

#include "Theme.h"
#include "components/ComponentShell.h"
#include "components/NoteText.h"
#include "components/SayText.h"
#include "components/WidgetMark.h"
#include "components/WidgetText.h"
#include "harness/ComponentProps.h"
#include "state/AppModel.h"
#include "state/CardRefs.h"
#include "state/Player.h"
#include "text/SelectableText.h"
#include "widgets/WidgetParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <QRegularExpression>

namespace vesk::correction {
namespace {

QTextCharFormat baseFormat() {
    QTextCharFormat format;
    format.setFont(Theme::readingFont(17));
    format.setForeground(Theme::nsInk());
    return format;
}

// Lone surrogates become U+FFFD (one unit each), so offsets stay those of the input.
QString wellFormed(QString text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar unit = text.at(i);
        if (unit.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
        else if (unit.isSurrogate())
            text[i] = QChar::ReplacementCharacter;
    }
    return text;
}

bool startsWord(const QString& token) {
    if (token.isEmpty())
        return false;
    const char32_t code = token.at(0).isHighSurrogate() && token.size() > 1
                              ? QChar::surrogateToUcs4(token.at(0), token.at(1))
                              : token.at(0).unicode();
    return QChar::isLetterOrNumber(code);
}

} // namespace

std::vector<Token> tokenize(const QString& text) {
    static const QRegularExpression pattern(QStringLiteral("[\\p{L}\\p{M}\\p{N}\u2019']+|[^\\s\\p{L}\\p{M}\\p{N}]"),
                                            QRegularExpression::UseUnicodePropertiesOption);
    const QString checked = wellFormed(text);
    std::vector<Token> tokens;
    for (auto it = pattern.globalMatch(checked); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        tokens.push_back({match.captured(), {static_cast<int>(match.capturedStart()),
                                             static_cast<int>(match.capturedLength())}});
    }
    return tokens;
}

Diff diffText(const QString& wrote, const QString& fixed) {
    const std::vector<Token> a = tokenize(wrote);
    const std::vector<Token> b = tokenize(CardRefs::plainText(fixed));
    const std::size_t rows = a.size() + 1;
    const std::size_t columns = b.size() + 1;
    std::vector<int> table(rows * columns, 0);
    const auto at = [&](std::size_t i, std::size_t j) -> int& { return table[i * columns + j]; };
    for (std::size_t i = a.size(); i-- > 0;)
        for (std::size_t j = b.size(); j-- > 0;)
            at(i, j) = a[i].text == b[j].text ? at(i + 1, j + 1) + 1 : std::max(at(i + 1, j), at(i, j + 1));

    QTextBlockFormat paragraph;
    paragraph.setLineHeight(6, QTextBlockFormat::LineDistanceHeight);
    Diff diff{AttributedText(paragraph), {}};
    const QTextCharFormat base = baseFormat();
    QTextCharFormat inserted = base;
    inserted.setForeground(Theme::good());
    inserted.setBackground(Theme::goodSoft());
    QTextCharFormat removed = base;
    removed.setForeground(Theme::nsBad());
    removed.setFontStrikeOut(true);

    const auto put = [&](const Token& token, const QTextCharFormat& format, bool mapped) {
        if (diff.text.length() > 0 && startsWord(token.text))
            diff.text.append(QStringLiteral(" "), base);
        const int start = diff.text.length();
        diff.text.append(token.text, format);
        if (mapped)
            diff.map.push_back({token.range, {start, static_cast<int>(token.text.size())}});
    };
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() || j < b.size()) {
        if (j == b.size()) {
            put(a[i++], removed, false);
        } else if (i < a.size() && a[i].text == b[j].text) {
            put(b[j++], base, true);
            ++i;
        } else if (i == a.size() || at(i, j + 1) >= at(i + 1, j)) {
            put(b[j++], inserted, true);
        } else {
            put(a[i++], removed, false);
        }
    }
    return diff;
}

std::optional<TextRange> shownRange(TextRange spoken, const std::vector<MapEntry>& map) {
    std::optional<TextRange> first;
    std::optional<TextRange> last;
    for (const MapEntry& entry : map) {
        const int start = std::max(entry.spoken.start, spoken.start);
        const int end = std::min(entry.spoken.end(), spoken.end());
        if (end - start <= 0)
            continue;
        if (!first)
            first = entry.shown;
        last = entry.shown;
    }
    if (!first)
        return std::nullopt;
    return TextRange{first->start, last->end() - first->start};
}

QString title(bool ok, qsizetype fixes) {
    if (ok)
        return QStringLiteral("Correct");
    return QStringLiteral("%1 %2").arg(fixes).arg(fixes == 1 ? QStringLiteral("fix") : QStringLiteral("fixes"));
}

} // namespace vesk::correction

namespace vesk {

CorrectionView::CorrectionView(AppModel& app, Correction props, ComponentContext context, ResolverRefs* refs,
                               QWidget* parent)
    : QWidget(parent), app_(app), props_(std::move(props)), context_(std::move(context)),
      spoken_(CardRefs::plainText(QString::fromStdString(props_.fixed))),
      computed_(correction::diffText(QString::fromStdString(props_.wrote), QString::fromStdString(props_.fixed))),
      diff_(new SelectableText(app.selection())) {
    diff_->setText(computed_.text);
    diff_->setWraps(true);
    // The diff draws both sentences in one: a screen reader reads each on its own, under the kind's title.
    diff_->setAccessibleName(WidgetMark::kindTitle("correction"));
    diff_->setAccessibleParts({QStringLiteral("You wrote: ") + QString::fromStdString(props_.wrote),
                               QStringLiteral("Correction: ") + spoken_});
    diff_->setOnSelect([this](const TextSelection& selection) {
        offerSelection(app_, context_, context_.slotKey(QStringLiteral("diff")), diff_->text(), selection, spoken_);
    });
    auto* content = new QWidget;
    auto* stack = contentColumn(content, 10);
    stack->addWidget(diff_);
    if (props_.natural) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* label = new QLabel(QStringLiteral("Natural"));
        label->setFont(Theme::font(12));
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, Theme::inkMuted());
        label->setPalette(palette);
        row->addWidget(label);
        SayText::Style style;
        style.hoverPlay = true;
        row->addWidget(new SayText(app, context_, refs, QString::fromStdString(*props_.natural),
                                   QStringLiteral("natural"), style), 1);
        stack->addLayout(row);
    }
    for (std::size_t i = 0; i < props_.fixes.size(); ++i)
        stack->addWidget(new NoteText(app, context_, refs, QString::fromStdString(props_.fixes[i].why),
                                      QStringLiteral("why%1").arg(i), Theme::nsInkSecondary()));
    frameWidget(*this, app, ComponentProps(props_), context_, ComponentShell::Main{QString::fromStdString(props_.fixed)},
                new ComponentHeader(app, refs, correction::title(props_.ok, std::ssize(props_.fixes))), content);
    connect(&app.player(), &Player::nowChanged, this, &CorrectionView::follow);
    follow();
}

CorrectionView::~CorrectionView() {
    disconnect(&app_.player(), nullptr, this, nullptr);
}

void CorrectionView::follow() {
    const std::optional<Player::Now>& now = app_.player().now();
    std::optional<TextRange> highlight;
    if (now && now->word) {
        const TextRange spoken{static_cast<int>(now->base + now->word->location),
                               static_cast<int>(now->word->length)};
        if (now->owner == context_.slotKey(QStringLiteral("main")))
            highlight = correction::shownRange(spoken, computed_.map);
        else if (now->owner == context_.slotKey(QStringLiteral("diff")))
            highlight = spoken;
    }
    diff_->setHighlight(highlight);
}

} // namespace vesk
