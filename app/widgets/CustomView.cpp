#include "widgets/CustomView.h"

#include "Theme.h"
#include "components/ComponentShell.h"
#include "components/FlowLayout.h"
#include "components/LibraryImageView.h"
#include "components/NoteText.h"
#include "components/SayRow.h"
#include "components/SayText.h"
#include "harness/ComponentProps.h"
#include "text/Accessibility.h"
#include "text/DataLabel.h"
#include "widgets/WidgetParts.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace vesk::custom {

std::optional<QString> mainText(const Custom& props) {
    for (const Block& block : props.blocks) {
        if (const auto* say = std::get_if<SayBlock>(&block))
            return QString::fromStdString(say->say);
        if (const auto* list = std::get_if<ListBlock>(&block); list && !list->items.empty())
            return QString::fromStdString(list->items.front().say);
        if (const auto* image = std::get_if<ImageBlock>(&block); image && image->say)
            return QString::fromStdString(*image->say);
    }
    return std::nullopt;
}

} // namespace vesk::custom

namespace vesk {
namespace {

std::optional<QString> optional(const std::optional<std::string>& text) {
    return text ? std::optional(QString::fromStdString(*text)) : std::nullopt;
}

SayRow* sayRow(AppModel& app, const ComponentContext& context, ResolverRefs* refs, const std::string& say,
               const std::optional<std::string>& means, const QString& slot) {
    return new SayRow(
        app, context, refs,
        SayRow::Line{QString::fromStdString(say), optional(means), slot, std::nullopt, 1, std::nullopt});
}

// Moves a piece 28 px in from the leading edge, under the text of the row above.
QWidget* indented(QWidget* piece) {
    piece->setContentsMargins(28, 0, 0, 0);
    return piece;
}

QWidget* sayBlock(AppModel& app, const SayBlock& block, const ComponentContext& context, ResolverRefs* refs,
                  const QString& slot) {
    auto* view = new QWidget;
    auto* stack = contentColumn(view);
    stack->addWidget(sayRow(app, context, refs, block.say, block.means, slot));
    if (block.words && !block.words->empty())
        stack->addWidget(indented(new WordForWord(app, *block.words, context, refs, slot)));
    return view;
}

QWidget* listBlock(AppModel& app, const ListBlock& block, const ComponentContext& context, ResolverRefs* refs,
                   int position) {
    auto* view = new QWidget;
    auto* stack = contentColumn(view);
    for (int j = 0; j < std::ssize(block.items); ++j) {
        const ListBlock::Item& item = block.items[static_cast<std::size_t>(j)];
        const QString slot = QStringLiteral("list%1.%2").arg(position).arg(j);
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* marker =
            plainLabel(block.ordered.value_or(false) ? QStringLiteral("%1.").arg(j + 1) : QStringLiteral("•"),
                       Theme::font(13.5), Theme::inkMuted());
        marker->setObjectName(QStringLiteral("marker"));
        marker->setMinimumWidth(16);
        marker->setAlignment(Qt::AlignRight | Qt::AlignTop);
        marker->setContentsMargins(0, 2, 0, 0);
        row->addWidget(marker, 0, Qt::AlignTop);
        auto* column = new QVBoxLayout;
        column->setSpacing(4);
        column->addWidget(sayRow(app, context, refs, item.say, item.means, slot));
        if (item.note)
            column->addWidget(
                indented(new NoteText(app, context, refs, QString::fromStdString(*item.note),
                                      slot + QStringLiteral(".note"), Theme::nsInkSecondary())));
        row->addLayout(column, 1);
        stack->addLayout(row);
    }
    return view;
}

QWidget* imageBlock(AppModel& app, const ImageBlock& block, const ComponentContext& context,
                    ResolverRefs* refs, const QString& slot) {
    auto* view = new QWidget;
    auto* stack = contentColumn(view);
    stack->addWidget(
        new LibraryImageView(app, QString::fromStdString(block.image), LibraryImageView::Style::picture(260)),
        0, Qt::AlignLeft);
    if (block.say)
        stack->addWidget(sayRow(app, context, refs, *block.say, block.means, slot));
    else if (block.means)
        stack->addWidget(new MeanText(app, refs, QString::fromStdString(*block.means)));
    return view;
}

QWidget* blockView(AppModel& app, const Block& block, const ComponentContext& context, ResolverRefs* refs,
                   int position) {
    const auto slot = [position](const char* kind) {
        return QLatin1String(kind) + QString::number(position);
    };
    return std::visit(
        [&](const auto& piece) -> QWidget* {
            using Piece = std::decay_t<decltype(piece)>;
            if constexpr (std::is_same_v<Piece, SayBlock>)
                return sayBlock(app, piece, context, refs, slot("say"));
            else if constexpr (std::is_same_v<Piece, TextBlock>)
                return new NoteText(app, context, refs, QString::fromStdString(piece.text), slot("text"),
                                    Theme::nsInk());
            else if constexpr (std::is_same_v<Piece, TableBlock>)
                return new BlockTable(app, piece, context, refs, slot("table"));
            else if constexpr (std::is_same_v<Piece, ListBlock>)
                return listBlock(app, piece, context, refs, position);
            else
                return imageBlock(app, piece, context, refs, slot("image"));
        },
        static_cast<const Block::variant&>(block));
}

} // namespace

CustomView::CustomView(AppModel& app, const Custom& props, const ComponentContext& context,
                       ResolverRefs* refs, QWidget* parent)
    : QWidget(parent) {
    auto* content = new QWidget;
    auto* stack = contentColumn(content);
    for (int i = 0; i < std::ssize(props.blocks); ++i)
        stack->addWidget(blockView(app, props.blocks[static_cast<std::size_t>(i)], context, refs, i));
    // A screen reader reads each table by the widget's title.
    for (BlockTable* table : content->findChildren<BlockTable*>())
        table->setAccessibleName(QString::fromStdString(props.title));
    std::optional<ComponentShell::Main> main;
    if (const auto text = custom::mainText(props))
        main = ComponentShell::Main{*text};
    frameWidget(*this, app, ComponentProps(props), context, main,
                new ComponentHeader(app, refs, QString::fromStdString(props.title)), content);
}

BlockTable::BlockTable(AppModel& app, const TableBlock& table, const ComponentContext& context,
                       ResolverRefs* refs, const QString& slot, QWidget* parent)
    : QWidget(parent), rule_(new QWidget) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(8);
    grid->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    int columns = static_cast<int>(table.head.size());
    for (const auto& row : table.rows)
        columns = std::max(columns, static_cast<int>(row.size()));
    for (int c = 0; c < std::ssize(table.head); ++c) {
        QLabel* title = cellLabel(QString::fromStdString(table.head[static_cast<std::size_t>(c)]));
        title->setFont(Theme::font(12));
        QPalette muted = title->palette();
        muted.setColor(QPalette::WindowText, Theme::inkMuted());
        title->setPalette(muted);
        title->setAttribute(Qt::WA_TransparentForMouseEvents);
        grid->addWidget(title, 0, c, Qt::AlignLeft | Qt::AlignBottom);
    }
    // The rule spans the grid without asking for width of its own.
    rule_->setObjectName(QStringLiteral("rule"));
    rule_->setFixedHeight(1);
    rule_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    rule_->setAutoFillBackground(true);
    QPalette line = rule_->palette();
    line.setColor(QPalette::Window, Theme::line());
    rule_->setPalette(line);
    grid->addWidget(rule_, 1, 0, 1, std::max(columns, 1));
    SayText::Style style;
    style.size = 15;
    style.hoverPlay = true;
    for (int r = 0; r < std::ssize(table.rows); ++r) {
        const auto& row = table.rows[static_cast<std::size_t>(r)];
        for (int c = 0; c < std::ssize(row); ++c) {
            const QString name = slot + QStringLiteral(".%1.%2").arg(r).arg(c);
            const TableRowItem& item = row[static_cast<std::size_t>(c)];
            QWidget* cell = nullptr;
            if (const auto* text = std::get_if<std::string>(&item))
                cell = new SayText(app, context, refs, QString::fromStdString(*text), name, style);
            else // a note cell shows its references as their words only
                cell =
                    new NoteText(app, context, nullptr, QString::fromStdString(std::get<NoteCell>(item).note),
                                 name, Theme::nsInkSecondary());
            cell->setObjectName(QStringLiteral("cell%1.%2").arg(r).arg(c));
            grid->addWidget(cell, r + 2, c, Qt::AlignLeft | Qt::AlignTop);
        }
    }
    // Row 1 holds the rule under the titles.
    setAccessibleTable(*this, 2);
}

QWidget* BlockTable::cell(int row, int column) const {
    return findChild<QWidget*>(QStringLiteral("cell%1.%2").arg(row).arg(column), Qt::FindDirectChildrenOnly);
}

WordForWord::WordForWord(AppModel& app, const std::vector<std::vector<std::string>>& words,
                         const ComponentContext& context, ResolverRefs* refs, const QString& slot,
                         QWidget* parent)
    : QWidget(parent) {
    auto* flow = new FlowLayout(12, 8, this);
    SayText::Style style;
    style.size = 15;
    style.wraps = false;
    for (int j = 0; j < std::ssize(words); ++j) {
        const std::vector<std::string>& entries = words[static_cast<std::size_t>(j)];
        if (entries.size() < 2)
            continue;
        auto* word = new QWidget;
        auto* stack = contentColumn(word, 2);
        stack->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        stack->addWidget(new SayText(app, context, refs, QString::fromStdString(entries[0]),
                                     slot + QStringLiteral(".w%1").arg(j), style));
        stack->addWidget(
            plainLabel(QString::fromStdString(entries[1]), Theme::font(10.5), Theme::inkSecondary()));
        flow->addWidget(word);
    }
}

} // namespace vesk
