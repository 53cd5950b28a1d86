#include "widgets/ShadowView.h"

#include "Theme.h"
#include "components/ComponentShell.h"
#include "components/RefRuns.h"
#include "components/SayRow.h"
#include "components/WidgetMark.h"
#include "harness/ComponentProps.h"
#include "state/AppModel.h"
#include "widgets/Drill.h"

#include <QVBoxLayout>

#include <charconv>
#include <cmath>

namespace vesk {

namespace {

// The speed when it is usable as a playback rate: finite and positive, also as a float.
double usableSpeed(const Shadow& props) {
    if (!props.speed)
        return 1;
    const auto single = static_cast<float>(*props.speed);
    return std::isfinite(single) && single > 0 ? *props.speed : 1;
}

} // namespace

float ShadowView::rate(const Shadow& props) {
    return static_cast<float>(usableSpeed(props));
}

QString ShadowView::speedLabel(const Shadow& props) {
    const double speed = usableSpeed(props);
    if (speed == std::trunc(speed) && std::abs(speed) < 1e15)
        return QString::number(static_cast<qint64>(speed));
    char buffer[32];
    const auto written = std::to_chars(buffer, buffer + sizeof buffer, speed);
    return QString::fromLatin1(buffer, written.ptr - buffer);
}

ShadowView::ShadowView(AppModel& app, const Shadow& props, const ComponentContext& context,
                       ResolverRefs* refs, QWidget* parent)
    : QWidget(parent) {
    const float lineRate = rate(props);
    std::vector<Drill::Line> lines;
    auto* content = new QWidget;
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(8);
    for (std::size_t i = 0; i < props.lines.size(); ++i) {
        const Shadow::Line& line = props.lines[i];
        const QString slot = QStringLiteral("line%1").arg(i);
        const QString say = QString::fromStdString(line.say);
        lines.push_back({say, context.slotKey(slot)});
        stack->addWidget(new SayRow(app, context, refs,
                                    SayRow::Line{say, QString::fromStdString(line.mean), slot, std::nullopt,
                                                 lineRate, std::nullopt}));
    }
    drill_ = new Drill(app, std::move(lines), Drill::Pacing{lineRate, 0, 1.5}, this);

    std::optional<ComponentShell::Main> main;
    if (!props.lines.empty())
        main = ComponentShell::Main{QString::fromStdString(props.lines.back().say), lineRate,
                                    [this] { toggle(); }, false};
    auto* header =
        new ComponentHeader(app, refs, QStringLiteral("Say it after me"),
                            makeRefText(app.selection(), speedLabel(props) + QStringLiteral("\u00D7"),
                                        Theme::font(12), Theme::inkMuted(), refs, false));
    shell_ =
        new ComponentShell(app, WidgetMark::forProps(ComponentProps(props)), context, main, header, content);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(shell_);
    connect(drill_, &Drill::runningChanged, shell_, [this](bool running) { shell_->setPlaying(running); });
}

ShadowView::~ShadowView() {
    drill_->cancel();
}

void ShadowView::toggle() {
    drill_->toggle();
}

void ShadowView::hideEvent(QHideEvent* event) {
    // Hidden, or its window hidden: the drill ends; what sounds plays out.
    drill_->cancel();
    QWidget::hideEvent(event);
}

} // namespace vesk
