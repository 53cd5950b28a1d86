#include "bag/ReviewRow.h"

#include "Theme.h"
#include "components/RelativeDue.h"
#include "state/AppModel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

namespace vesk {

namespace {

// A grade: its label (12, medium, ink) and the due time after it (10.5, muted), centred on a rounded fill.
class GradeButton final : public QPushButton {
public:
    GradeButton(const QString& label, QString due, QWidget* parent)
        : QPushButton(label, parent), due_(std::move(due)) {
        setAccessibleName(due_.isEmpty() ? label : label + QLatin1Char(' ') + due_);
        setCursor(Qt::PointingHandCursor);
    }

    QSize sizeHint() const override {
        const QFontMetrics label(labelFont()), due(dueFont());
        const int width =
            label.horizontalAdvance(text()) + (due_.isEmpty() ? 0 : 4 + due.horizontalAdvance(due_));
        return {width + 16, std::max(label.height(), due.height()) + 8};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 5, 5);
        painter.fillPath(shape, Theme::fill());
        const QFontMetricsF label(labelFont()), due(dueFont());
        const double labelWidth = label.horizontalAdvance(text());
        const double total = labelWidth + (due_.isEmpty() ? 0 : 4 + due.horizontalAdvance(due_));
        const double left = (width() - total) / 2;
        painter.setFont(labelFont());
        painter.setPen(Theme::ink());
        painter.drawText(QRectF(left, 0, labelWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
        if (!due_.isEmpty()) {
            painter.setFont(dueFont());
            painter.setPen(Theme::inkMuted());
            painter.drawText(QRectF(left + labelWidth + 4, 0, width(), height()),
                             Qt::AlignLeft | Qt::AlignVCenter, due_);
        }
    }

private:
    static QFont labelFont() { return Theme::font(12, QFont::Medium); }
    static QFont dueFont() { return Theme::font(10.5); }

    QString due_;
};

} // namespace

ReviewRow::ReviewRow(AppModel& app, const CardDetail& detail, std::function<void()> graded, QWidget* parent)
    : QWidget(parent), app_(app), card_(detail.card.id), graded_(std::move(graded)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(8);
    auto* title = new QLabel(QStringLiteral("Review"), this);
    title->setFont(Theme::font(12, QFont::DemiBold));
    QPalette palette = title->palette();
    palette.setColor(QPalette::WindowText, Theme::inkMuted());
    title->setPalette(palette);
    row->addWidget(title);

    const std::array<std::pair<QString, const std::string*>, 4> grades{{
        {QStringLiteral("Again"), &detail.next.again},
        {QStringLiteral("Hard"), &detail.next.hard},
        {QStringLiteral("Good"), &detail.next.good},
        {QStringLiteral("Easy"), &detail.next.easy},
    }};
    for (int index = 0; index < 4; ++index) {
        const int grade = index + 1;
        const auto& [label, due] = grades[index];
        const QString relative = relativeDue(QString::fromStdString(*due), app_.clock());
        auto* button = new GradeButton(label, relative, this);
        button->setObjectName(label);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setToolTip(label + QStringLiteral(": next review in ") + relative + QStringLiteral(" (Ctrl+") +
                           QString::number(grade) + QStringLiteral(")"));
        connect(button, &QPushButton::clicked, this, [this, grade] { this->grade(grade); });
        row->addWidget(button, 1);
        buttons_[index] = button;
        // A held key repeats; only its first press grades.
        auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_1 + index)), this);
        shortcut->setAutoRepeat(false);
        connect(shortcut, &QShortcut::activated, this, [this, grade] { this->grade(grade); });
        shortcuts_[index] = shortcut;
    }
}

void ReviewRow::grade(int grade) {
    AppModel* app = &app_;
    async::start(
        app, {}, {},
        [api = app_.api(), card = card_, grade](std::stop_token stop) {
            return api->reviewCard(card, ReviewRequest{grade}, stop);
        },
        [graded = graded_](ReviewResponse) {
            if (graded)
                graded();
        },
        [app](std::exception_ptr error) { app->showFailure(error); });
}

void ReviewRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(QRect(0, 0, width(), 1), Theme::line());
}

} // namespace vesk
