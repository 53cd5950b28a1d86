#include "widgets/FoldingComponent.h"

#include "Retire.h"
#include "Symbols.h"
#include "Theme.h"
#include "components/WidgetMark.h"
#include "service/Coding.h"
#include "state/CardRefs.h"
#include "widgets/ComponentView.h"
#include "widgets/WidgetParts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <array>
#include <variant>

namespace vesk {

namespace {

QLabel* rowLabel(const QString& text, const QFont& font, const QColor& color) {
    QLabel* label = plainLabel(text, font, color);
    label->setTextFormat(Qt::PlainText);
    // Inside a button a label would draw in the button's text colour.
    label->setForegroundRole(QPalette::WindowText);
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    return label;
}

// One line of text that shrinks to what fits, ending in "…".
class ElidedLine final : public QWidget {
public:
    explicit ElidedLine(QWidget* parent) : QWidget(parent) {
        setFont(Theme::font(12));
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    void setText(const QString& text) {
        text_ = text;
        // Line ends would break the one line.
        text_.replace(QLatin1Char('\n'), QLatin1Char(' '));
        updateGeometry();
        update();
    }
    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(text_), fontMetrics().height()}; }
    QSize minimumSizeHint() const override { return {0, fontMetrics().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(Theme::inkMuted());
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter,
                         fontMetrics().elidedText(text_, Qt::ElideRight, width()));
    }

private:
    QString text_;
};

} // namespace

std::optional<QString> FoldingComponent::summary(const JSONValue& value) {
    static constexpr std::array keys{"title", "target", "text", "original", "say", "ask", "lemma"};
    const JSONValue::Object* object = value.objectValue();
    if (!object)
        return std::nullopt;
    for (const char* key : keys)
        if (const JSONValue* found = object->find(key))
            if (const JSONString* text = found->stringValue())
                return QString::fromStdString(*text);
    return std::nullopt;
}

std::optional<QString> FoldingComponent::summary(const ComponentProps& props) {
    std::string bytes;
    try {
        bytes = std::visit([](const auto& kind) { return encodeJSON(kind); },
                           static_cast<const ComponentProps::variant&>(props));
        return summary(JSONValue::parse(bytes));
    } catch (const std::exception&) {
        // Props the writer refuses (a number that is not finite) have no summary.
        return std::nullopt;
    }
}

QString FoldingComponent::kindLabel(std::string_view widgetName) {
    return WidgetMark::kindTitle(widgetName);
}

FoldedRow::FoldedRow(const ComponentProps& props, QWidget* parent) : QAbstractButton(parent) {
    setToolTip(QStringLiteral("Open this widget"));
    setCursor(Qt::PointingHandCursor);
    setFont(Theme::font(12));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(8);
    if (const auto mark = WidgetMark::forProps(props)) {
        mark_ = new QLabel(this);
        mark_->setPixmap(Symbols::pixmap(mark->symbol, mark->tint.ink, 12, devicePixelRatioF()));
        mark_->setAccessibleName(mark->title);
        mark_->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(mark_);
    }
    kind_ = rowLabel(FoldingComponent::kindLabel(props.widgetName()), Theme::font(12, QFont::DemiBold),
                     Theme::inkSecondary());
    row->addWidget(kind_);
    separator_ = rowLabel(QStringLiteral("·"), Theme::font(12), Theme::inkMuted());
    row->addWidget(separator_);
    auto* summary = new ElidedLine(this);
    summaryView_ = summary;
    row->addWidget(summaryView_, 1);
    // Takes the room the summary leaves when there is none, so the chevron stays at the end.
    row->addStretch();
    row->addSpacing(8);
    auto* chevron = new QLabel(this);
    chevron->setPixmap(Symbols::pixmap(QStringLiteral("chevron.down"), Theme::inkMuted(), 10.5, devicePixelRatioF()));
    chevron->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(chevron);
    setProps(props);
}

void FoldedRow::setProps(const ComponentProps& props) {
    const auto found = FoldingComponent::summary(props);
    summary_ = found ? CardRefs::plainText(*found) : QString();
    separator_->setVisible(found.has_value());
    summaryView_->setVisible(found.has_value());
    static_cast<ElidedLine*>(summaryView_)->setText(summary_);
    QString name = QStringLiteral("Open ") + kind_->text();
    if (found)
        name += QStringLiteral(": ") + summary_;
    setAccessibleName(name);
}

QSize FoldedRow::sizeHint() const {
    return {layout()->sizeHint().width(), std::max(20 + 24, layout()->sizeHint().height())};
}

QSize FoldedRow::minimumSizeHint() const {
    return {layout()->minimumSize().width(), sizeHint().height()};
}

void FoldedRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    Theme::paintPanel(painter, rect());
    if (underMouse() && isEnabled()) {
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 7, 7);
        painter.fillPath(shape, Theme::hover());
    }
}

FoldingComponent::FoldingComponent(AppModel& app, ComponentProps props, ComponentContext context, std::int64_t tag,
                                   bool open, ResolverRefs* refs, QWidget* parent)
    : QWidget(parent), app_(app), props_(std::move(props)), context_(std::move(context)), tag_(tag), refs_(refs) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    if (open) {
        this->open();
        return;
    }
    row_ = new FoldedRow(props_, this);
    row_->setAttribute(Qt::WA_Hover);
    outer->addWidget(row_);
    connect(row_, &QAbstractButton::clicked, this, &FoldingComponent::open);
}

void FoldingComponent::open() {
    if (view_)
        return;
    view_ = new ComponentView(app_, props_, context_, tag_, refs_, this);
    if (row_) {
        delete layout()->replaceWidget(row_, view_);
        // The row is running the click that led here.
        retire(row_);
        row_ = nullptr;
    } else {
        layout()->addWidget(view_);
    }
    Q_EMIT opened();
}

void FoldingComponent::setProps(const ComponentProps& props) {
    if (props == props_ || props.index() != props_.index())
        return;
    props_ = props;
    if (view_)
        view_->setProps(props_);
    else
        row_->setProps(props_);
}

} // namespace vesk
