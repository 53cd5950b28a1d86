#include "widgets/NextView.h"

#include "Symbols.h"
#include "Theme.h"
#include "components/FlowLayout.h"
#include "state/ChatModel.h"
#include "text/DataLabel.h"
#include "widgets/WidgetParts.h"

#include <QPainter>
#include <QPainterPath>

namespace vesk {

NextChip::NextChip(const Next::Item& item, QWidget* parent)
    : QAbstractButton(parent), item_(item), label_(QString::fromStdString(item.label)) {
    // The tutor's label is drawn and named as written, not the button's text: there an "&" would grab a key.
    setAccessibleName(label_);
    setFont(Theme::font(12));
    // The help text quotes the words the step is about, shown and read as they are.
    if (item.on) {
        const QString quoted = QStringLiteral("\u00AB%1\u00BB").arg(QString::fromStdString(*item.on));
        setToolTip(plainToolTip(quoted));
        setAccessibleDescription(quoted);
    }
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize NextChip::sizeHint() const {
    return {margin + arrowSide + spacing + fontMetrics().horizontalAdvance(label_) + margin, 28};
}

void NextChip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A chip that cannot run now is drawn faded.
    if (!isEnabled())
        painter.setOpacity(0.45);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    painter.fillPath(shape, isEnabled() && underMouse() ? Theme::hover() : Theme::card());
    painter.setPen(QPen(Theme::line(), 1));
    painter.drawPath(shape);
    const QPixmap arrow =
        Symbols::pixmap(QStringLiteral("arrow.right"), Theme::inkMuted(), arrowSide, devicePixelRatioF());
    painter.drawPixmap(QPointF(margin, (height() - arrowSide) / 2.0), arrow);
    painter.setPen(Theme::ink());
    const QRect label(margin + arrowSide + spacing, 0, width() - 2 * margin - arrowSide - spacing, height());
    painter.drawText(label, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, label_);
}

NextView::NextView(const Next& props, const ComponentContext& context, QWidget* parent)
    : QWidget(parent), context_(context) {
    auto* flow = new FlowLayout(8, 8, this);
    for (std::size_t i = 0; i < props.items.size(); ++i) {
        auto* chip = new NextChip(props.items[i], this);
        chip->setObjectName(QStringLiteral("item%1").arg(i));
        connect(chip, &QAbstractButton::clicked, this, [this, i] { run(static_cast<int>(i)); });
        flow->addWidget(chip);
        chips_.push_back(chip);
    }
    if (ChatModel* chat = context_.chat) {
        // What an item can do depends on the turn, the transcript (anchors) and the material.
        connect(chat, &ChatModel::runningChanged, this, &NextView::refresh);
        connect(chat, &ChatModel::entriesChanged, this, &NextView::refresh);
        connect(chat, &ChatModel::subjectChanged, this, &NextView::refresh);
    }
    refresh();
}

// A chip that stops taking presses while it holds the keyboard hands it on by the application's rule: to the
// next chip, else past the steps, as none of them can be pressed then.
void NextView::refresh() {
    ChatModel* chat = context_.chat;
    const std::string messageID = context_.messageID.toStdString();
    for (NextChip* chip : chips_)
        chip->setEnabled(chat && !chat->running() && chat->canRun(chip->item(), messageID));
}

void NextView::run(int index) {
    if (index < 0 || index >= std::ssize(chips_) || !chips_[static_cast<std::size_t>(index)]->isEnabled())
        return;
    if (ChatModel* chat = context_.chat)
        chat->runItem(chips_[static_cast<std::size_t>(index)]->item(), context_.messageID.toStdString());
}

} // namespace vesk
