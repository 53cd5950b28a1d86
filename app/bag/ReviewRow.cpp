#include "bag/ReviewRow.h"

#include "AppModel.h"
#include "Theme.h"
#include "bag/RelativeDue.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace vesk {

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
        auto* button = new QPushButton(relative.isEmpty() ? label : label + QStringLiteral("  ") + relative, this);
        button->setObjectName(label);
        button->setFlat(true);
        button->setFont(Theme::font(12, QFont::Medium));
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
