#include "widgets/PatternView.h"

#include "Theme.h"
#include "components/ComponentShell.h"
#include "components/FlowLayout.h"
#include "components/RefRuns.h"
#include "components/SayRow.h"
#include "components/SayText.h"
#include "components/WidgetMark.h"
#include "harness/ComponentProps.h"
#include "state/AppModel.h"
#include "widgets/WidgetParts.h"

#include <QLabel>
#include <QPainter>
#include <QStringList>
#include <QVBoxLayout>

namespace vesk {
namespace {

const QString gap = QStringLiteral("___");

// Spaces and tabs, not line breaks.
bool isBlank(QChar ch) {
    return ch == QLatin1Char('\t') || ch.category() == QChar::Separator_Space;
}

QString trimmedBlanks(const QString& text) {
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isBlank(text[start]))
        ++start;
    while (end > start && isBlank(text[end - 1]))
        --end;
    return text.mid(start, end - start);
}

// The first filler's field: at least 48 wide, with an accent bar over its bottom edge.
class SlotField final : public QWidget {
public:
    explicit SlotField(QWidget* filler) {
        auto* box = new QVBoxLayout(this);
        box->setContentsMargins(0, 0, 0, 0);
        box->addWidget(filler, 0, Qt::AlignLeft);
        setMinimumWidth(48);
        bar_ = new Bar(this);
    }

protected:
    void resizeEvent(QResizeEvent*) override {
        bar_->setGeometry(0, height() - 2, width(), 2);
        bar_->raise();
    }

private:
    class Bar final : public QWidget {
    public:
        explicit Bar(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter painter(this);
            painter.fillRect(QRectF(0, height() - 1.5, width(), 1.5), Theme::accent());
        }
    };

    Bar* bar_;
};

SayText::Style fillerStyle(double size, const QColor& color) {
    SayText::Style style;
    style.size = size;
    style.color = color;
    style.wraps = false;
    return style;
}

QWidget* slotColumn(AppModel& app, const ComponentContext& context, ResolverRefs* refs,
                    const Pattern::Slot& slot, int index) {
    auto* column = new QWidget;
    column->setObjectName(QStringLiteral("slot%1").arg(index));
    auto* stack = new QVBoxLayout(column);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(2);
    const QString first = slot.fill.empty() ? QString() : QString::fromStdString(slot.fill.front());
    stack->addWidget(
        new SlotField(new SayText(app, context, refs, first, QStringLiteral("slot%1.0").arg(index),
                                  fillerStyle(17, Theme::accent()))),
        0, Qt::AlignLeft);
    for (std::size_t m = 1; m < slot.fill.size(); ++m)
        stack->addWidget(new SayText(app, context, refs, QString::fromStdString(slot.fill[m]),
                                     QStringLiteral("slot%1.%2").arg(index).arg(m),
                                     fillerStyle(15, Theme::nsInkSecondary())),
                         0, Qt::AlignLeft);
    stack->addWidget(plainLabel(QString::fromStdString(slot.hint), Theme::font(10.5), Theme::inkMuted()), 0,
                     Qt::AlignLeft);
    return column;
}

} // namespace

std::vector<PatternView::Piece> PatternView::pieces(const Pattern& props) {
    const QStringList parts = QString::fromStdString(props.frame).split(gap);
    std::vector<Piece> pieces;
    for (qsizetype j = 0; j < parts.size(); ++j) {
        if (j > 0) {
            const auto slot = static_cast<std::size_t>(j - 1);
            if (slot < props.slots.size())
                pieces.emplace_back(static_cast<int>(slot));
            else
                pieces.emplace_back(gap);
        }
        const QString text = trimmedBlanks(parts[j]);
        if (!text.isEmpty())
            pieces.emplace_back(text);
    }
    return pieces;
}

QString PatternView::filled(const Pattern& props) {
    const QStringList parts = QString::fromStdString(props.frame).split(gap);
    QString out = parts.front();
    for (qsizetype j = 1; j < parts.size(); ++j) {
        const auto slot = static_cast<std::size_t>(j - 1);
        if (slot >= props.slots.size())
            out += gap;
        else if (!props.slots[slot].fill.empty())
            out += QString::fromStdString(props.slots[slot].fill.front());
        out += parts[j];
    }
    return out;
}

PatternView::PatternView(AppModel& app, const Pattern& props, const ComponentContext& context,
                         ResolverRefs* refs, QWidget* parent)
    : QWidget(parent) {
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    auto* frame = new QWidget;
    frame->setObjectName(QStringLiteral("frame"));
    auto* flow = new FlowLayout(8, 8, frame);
    const std::vector<Piece> split = pieces(props);
    for (std::size_t i = 0; i < split.size(); ++i) {
        if (const auto* text = std::get_if<QString>(&split[i]))
            flow->addWidget(new SayText(app, context, refs, *text, QStringLiteral("frame%1").arg(i),
                                        fillerStyle(17, Theme::nsInk())));
        else {
            const int slot = std::get<int>(split[i]);
            flow->addWidget(
                slotColumn(app, context, refs, props.slots[static_cast<std::size_t>(slot)], slot));
        }
    }
    stack->addWidget(frame);
    for (std::size_t i = 0; i < props.built.size(); ++i) {
        const Pattern::BuiltItem& item = props.built[i];
        stack->addWidget(
            new SayRow(app, context, refs,
                       SayRow::Line{QString::fromStdString(item.say), QString::fromStdString(item.mean),
                                    i == 0 ? QStringLiteral("main") : QStringLiteral("built%1").arg(i),
                                    std::nullopt, 1, std::nullopt}));
    }
    const QString main =
        props.built.empty() ? filled(props) : QString::fromStdString(props.built.front().say);
    auto* header = new ComponentHeader(app, refs, QStringLiteral("Pattern"),
                                       makeRefText(app.selection(), QString::fromStdString(props.mean),
                                                   Theme::font(12), Theme::inkMuted(), refs, false));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new ComponentShell(app, WidgetMark::forProps(ComponentProps(props)), context,
                                        ComponentShell::Main{main}, header, content));
}

} // namespace vesk
