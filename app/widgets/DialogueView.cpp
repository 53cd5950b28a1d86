#include "widgets/DialogueView.h"

#include "Retire.h"
#include "Theme.h"
#include "components/ComponentShell.h"
#include "components/NoteText.h"
#include "components/RefRuns.h"
#include "components/SayRow.h"
#include "components/WidgetMark.h"
#include "harness/ComponentProps.h"
#include "state/AppModel.h"
#include "widgets/Drill.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>

namespace vesk {
namespace {

// A learner's line not yet said: its meaning in a dashed frame, with "Show" beside it.
class HiddenLine final : public QWidget {
public:
    HiddenLine(QWidget* meaning, QPushButton* show) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 4, 12, 4);
        row->setSpacing(8);
        row->addWidget(meaning, 1, Qt::AlignVCenter | Qt::AlignLeft);
        row->addWidget(show, 0, Qt::AlignVCenter);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(Theme::lineStrong(), 1);
        pen.setDashPattern({3, 3});
        pen.setMiterLimit(10);
        painter.setPen(pen);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    }
};

bool byLearner(const Dialogue::Line& line) {
    return line.by == Dialogue::Line::By::b;
}

// The learner's lines joined with blanks.
QString learnerText(const Dialogue& props) {
    QStringList learner;
    for (const Dialogue::Line& line : props.lines)
        if (byLearner(line))
            learner.append(QString::fromStdString(line.say));
    return learner.join(QLatin1Char(' '));
}

QString lineSlot(std::size_t index) {
    return QStringLiteral("line%1").arg(index);
}

} // namespace

DialogueView::DialogueView(AppModel& app, const Dialogue& props, const ComponentContext& context,
                           ResolverRefs* refs, QWidget* parent)
    : QWidget(parent), app_(app), props_(props), context_(context), refs_(refs) {
    std::vector<Drill::Line> lines;
    for (std::size_t i = 0; i < props_.lines.size(); ++i)
        lines.push_back({QString::fromStdString(props_.lines[i].say), context_.slotKey(lineSlot(i))});
    drill_ = new Drill(app_, std::move(lines), Drill::Pacing{1, 0.4, 0}, this);

    auto* content = new QWidget;
    rows_ = new QVBoxLayout(content);
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(8);
    rows_->addWidget(new NoteText(app_, context_, refs_, QString::fromStdString(props_.situation),
                                  QStringLiteral("situation"), Theme::nsInkSecondary()));
    for (std::size_t i = 0; i < props_.lines.size(); ++i) {
        rowViews_.push_back(row(static_cast<int>(i)));
        rows_->addWidget(rowViews_.back());
    }

    // Save and Play exist once the learner's lines are all revealed; until then the shell keeps them hidden.
    const QString joined = learnerText(props_);
    std::optional<ComponentShell::Main> main;
    if (!joined.isEmpty())
        main = ComponentShell::Main{joined, 1, [this] { toggle(); }, false};
    const QString roles =
        QString::fromStdString(props_.a) + QStringLiteral(" and ") + QString::fromStdString(props_.b);
    auto* header = new ComponentHeader(
        app_, refs_, QStringLiteral("Role-play"),
        makeRefText(app_.selection(), roles, Theme::font(12), Theme::inkMuted(), refs_, false));
    shell_ = new ComponentShell(app_, WidgetMark::forProps(ComponentProps(props_)), context_, main, header,
                                content);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(shell_);
    connect(drill_, &Drill::runningChanged, shell_, [this](bool running) { shell_->setPlaying(running); });
    refreshMain();
}

DialogueView::~DialogueView() {
    drill_->cancel();
}

std::vector<int> DialogueView::hiddenLines() const {
    std::vector<int> hidden;
    for (std::size_t i = 0; i < props_.lines.size(); ++i)
        if (byLearner(props_.lines[i]) && !shown_.contains(static_cast<int>(i)))
            hidden.push_back(static_cast<int>(i));
    return hidden;
}

std::optional<QString> DialogueView::mainText() const {
    if (!hiddenLines().empty())
        return std::nullopt;
    const QString joined = learnerText(props_);
    return joined.isEmpty() ? std::nullopt : std::optional(joined);
}

QWidget* DialogueView::row(int index) {
    const Dialogue::Line& line = props_.lines[static_cast<std::size_t>(index)];
    const bool learner = byLearner(line);
    auto* view = new QWidget;
    auto* row = new QHBoxLayout(view);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    auto* role = new QLabel(QString::fromStdString(learner ? props_.b : props_.a));
    role->setTextFormat(Qt::PlainText);
    role->setFont(Theme::font(12, learner ? QFont::DemiBold : QFont::Normal));
    QPalette palette = role->palette();
    palette.setColor(QPalette::WindowText, learner ? Theme::accent() : Theme::inkMuted());
    role->setPalette(palette);
    role->setFixedWidth(96);
    role->setContentsMargins(0, 4, 0, 0);
    row->addWidget(role, 0, Qt::AlignTop | Qt::AlignLeft);
    if (learner && !shown_.contains(index)) {
        auto* show = new QPushButton(QStringLiteral("Show"));
        show->setObjectName(QStringLiteral("show%1").arg(index));
        show->setToolTip(QStringLiteral("Say it first, then show it"));
        show->setAccessibleDescription(QString::fromStdString(line.mean));
        show->setFont(Theme::font(11));
        connect(show, &QPushButton::clicked, this, [this, index] { reveal(index); });
        row->addWidget(new HiddenLine(makeRefText(app_.selection(), QString::fromStdString(line.mean),
                                                  Theme::font(13.5), Theme::inkSecondary(), refs_, true),
                                      show),
                       1, Qt::AlignTop);
        return view;
    }
    std::optional<QString> mean;
    if (!learner)
        mean = QString::fromStdString(line.mean);
    row->addWidget(
        new SayRow(app_, context_, refs_,
                   SayRow::Line{QString::fromStdString(line.say), mean,
                                lineSlot(static_cast<std::size_t>(index)), std::nullopt, 1, std::nullopt}),
        1, Qt::AlignTop);
    return view;
}

void DialogueView::reveal(int line) {
    if (line < 0 || line >= std::ssize(props_.lines) ||
        !byLearner(props_.lines[static_cast<std::size_t>(line)]) || !shown_.insert(line).second)
        return;
    // Only this row changes, so rows that speak keep speaking.
    QWidget*& old = rowViews_[static_cast<std::size_t>(line)];
    QWidget* next = row(line);
    delete rows_->replaceWidget(old, next);
    // The old row may be running the click that led here.
    retire(old);
    old = next;
    refreshMain();
}

void DialogueView::refreshMain() {
    const bool open = mainText().has_value();
    if (QAbstractButton* play = shell_->playButton())
        play->setVisible(open);
    if (QAbstractButton* save = shell_->saveButton())
        save->setVisible(open);
}

QAbstractButton* DialogueView::showButton(int line) const {
    if (line < 0 || line >= std::ssize(rowViews_))
        return nullptr;
    return rowViews_[static_cast<std::size_t>(line)]->findChild<QAbstractButton*>(
        QStringLiteral("show%1").arg(line));
}

void DialogueView::toggle() {
    // Play only exists once every line is revealed.
    if (!drill_->running() && !mainText())
        return;
    drill_->toggle();
}

void DialogueView::hideEvent(QHideEvent* event) {
    drill_->cancel();
    QWidget::hideEvent(event);
}

} // namespace vesk
