#include "widgets/SentenceFrameView.h"

#include "Theme.h"
#include "components/ComponentShell.h"
#include "components/FlowLayout.h"
#include "components/NoteText.h"
#include "components/SayRow.h"
#include "components/SayText.h"
#include "harness/ComponentProps.h"
#include "widgets/WidgetParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace vesk::frame {

bool filled(const SentenceFrame::Slot& slot) {
    return slot.words.find_first_not_of(" \t") != std::string::npos;
}

} // namespace vesk::frame

namespace vesk {
namespace {

// A part's box: filled on its colour, or clear with a dashed border when nothing fills it.
class SlotBox final : public QWidget {
public:
    SlotBox(bool filled, bool verb) : filled_(filled), verb_(verb) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF inside = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        if (filled_) {
            const QColor color = verb_ ? Theme::accentSoft() : Theme::fill();
            painter.setPen(QPen(color, 1));
            painter.setBrush(color);
        } else {
            QPen dashed(Theme::lineStrong(), 1, Qt::CustomDashLine);
            dashed.setDashPattern({3, 3});
            dashed.setMiterLimit(10);
            painter.setPen(dashed);
            painter.setBrush(Qt::NoBrush);
        }
        painter.drawRoundedRect(inside, 3, 3);
    }

private:
    bool filled_;
    bool verb_;
};

} // namespace

SentenceFrameView::SentenceFrameView(AppModel& app, const SentenceFrame& props, const ComponentContext& context,
                                     ResolverRefs* refs, QWidget* parent)
    : QWidget(parent) {
    auto* parts = new QWidget;
    auto* flow = new FlowLayout(8, 12, parts);
    for (std::size_t i = 0; i < props.slots.size(); ++i) {
        const SentenceFrame::Slot& slot = props.slots[i];
        const bool filled = frame::filled(slot);
        const bool verb = slot.verb.value_or(false);
        auto* box = new SlotBox(filled, verb);
        box->setObjectName(QStringLiteral("slot%1").arg(i));
        auto* inner = new QHBoxLayout(box);
        inner->setContentsMargins(8, 4, 8, 4);
        if (filled) {
            SayText::Style style;
            style.color = verb ? Theme::accent() : Theme::nsInk();
            style.wraps = false;
            inner->addWidget(new SayText(app, context, refs, QString::fromStdString(slot.words),
                                         QStringLiteral("slot%1").arg(i), style));
        } else {
            auto* blank = new QLabel(QStringLiteral(" "));
            blank->setFont(Theme::readingFont(17));
            blank->setMinimumWidth(48);
            blank->setAlignment(Qt::AlignCenter);
            inner->addWidget(blank);
        }
        auto* name = plainLabel(QString::fromStdString(slot.name),
                                Theme::font(10.5, verb ? QFont::DemiBold : QFont::Normal),
                                verb ? Theme::accent() : Theme::inkMuted());
        name->setObjectName(QStringLiteral("name"));
        name->setContentsMargins(2, 0, 0, 0);
        auto* part = new QWidget;
        auto* column = contentColumn(part, 4);
        column->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        column->addWidget(box, 0, Qt::AlignLeft);
        column->addWidget(name, 0, Qt::AlignLeft);
        flow->addWidget(part);
    }

    const QString say = QString::fromStdString(props.say);
    auto* content = new QWidget;
    auto* stack = contentColumn(content);
    if (!props.slots.empty())
        stack->addWidget(parts);
    else
        delete parts;
    stack->addWidget(new SayRow(app, context, refs,
                                SayRow::Line{say, QString::fromStdString(props.mean), QStringLiteral("main"),
                                             std::nullopt, 1, std::nullopt}));
    if (props.note)
        stack->addWidget(new NoteText(app, context, refs, QString::fromStdString(*props.note), QStringLiteral("note"),
                                      Theme::nsInkSecondary()));
    frameWidget(*this, app, ComponentProps(props), context, ComponentShell::Main{say},
                new ComponentHeader(app, refs, QStringLiteral("Word order")), content);
}

QWidget* SentenceFrameView::slotBox(int index) const {
    return findChild<QWidget*>(QStringLiteral("slot%1").arg(index));
}

} // namespace vesk
