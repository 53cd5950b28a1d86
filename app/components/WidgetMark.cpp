#include "components/WidgetMark.h"

#include <array>
#include <stdexcept>
#include <variant>

namespace vesk {

namespace {

struct MarkEntry {
    const char* symbol;
    // The card kind whose tint the mark takes; "" for any other kind.
    const char* kind;
};

// In the case order of ComponentProps; a null symbol is a kind without a mark.
constexpr auto marks = std::to_array<MarkEntry>({
    {"arrow.triangle.branch", "phrase"},           // alternatives
    {"arrow.left.arrow.right", "concept"},         // contrast
    {"pencil.line", "exception"},                  // correction
    {"square.grid.2x2", ""},                       // custom
    {"bubble.left.and.bubble.right", "exception"}, // dialogue
    {"checklist", "tip"},                          // exam-task
    {"text.quote", "phrase"},                      // examples
    {"lightbulb", "rule"},                         // explain
    {"tablecells", "pattern"},                     // forms
    {"square.split.2x1", "word"},                  // gloss-chunks
    {nullptr, nullptr},                            // next
    {"square.dashed", "pattern"},                  // pattern
    {"photo", "phrase"},                           // picture
    {"person.2", "rule"},                          // register
    {"photo", "phrase"},                           // scene
    {"rectangle.split.3x1", "pattern"},            // sentence-frame
    {"questionmark.circle", "tip"},                // quiz
    {"waveform", "concept"},                       // shadow
});
static_assert(marks.size() == std::variant_size_v<ComponentProps::variant>,
              "marks needs exactly one row for each ComponentProps kind");

} // namespace

std::optional<WidgetMark> WidgetMark::forKind(std::size_t index) {
    if (index >= marks.size())
        throw std::out_of_range("no widget kind at " + std::to_string(index));
    const MarkEntry& entry = marks[index];
    if (!entry.symbol)
        return std::nullopt;
    return WidgetMark{QString::fromLatin1(entry.symbol), Theme::kindTint(QString::fromLatin1(entry.kind)),
                      kindTitle(widgetNames[index])};
}

QString WidgetMark::kindTitle(std::string_view widgetName) {
    QString title = QString::fromUtf8(widgetName.data(), static_cast<qsizetype>(widgetName.size()));
    title.replace(QLatin1Char('-'), QLatin1Char(' '));
    if (!title.isEmpty())
        title[0] = title[0].toUpper();
    return title;
}

std::optional<WidgetMark> WidgetMark::forProps(const ComponentProps& props) {
    return forKind(props.index());
}

} // namespace vesk
