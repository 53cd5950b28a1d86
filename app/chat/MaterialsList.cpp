#include "chat/MaterialsList.h"

#include "Retire.h"
#include "Theme.h"
#include "components/AppIcon.h"
#include "state/AppModel.h"
#include "text/Accessibility.h"
#include "text/DataLabel.h"
#include "text/ElidedLabel.h"

#include "harness/ChatSubject.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QScrollArea>
#include <QStringList>
#include <QVBoxLayout>

namespace vesk {

namespace {

QLabel* lineLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new ElidedLabel(text, parent);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

} // namespace

std::optional<QString> MaterialRow::detail(const MaterialSummary& material) {
    if (material.source)
        return QString::fromStdString(*material.source);
    if (material.path.empty())
        return std::nullopt;
    QStringList parts;
    for (const auto& part : material.path)
        parts << QString::fromStdString(part);
    return parts.join(QStringLiteral(" › "));
}

MaterialRow::MaterialRow(const MaterialSummary& material, bool current, QWidget* parent)
    : QAbstractButton(parent), id_(QString::fromStdString(material.id)), current_(current) {
    const QString title = QString::fromStdString(material.title);
    setAccessibleName(title);
    setCursor(Qt::PointingHandCursor);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(12);
    std::optional<QString> app;
    if (material.app)
        app = QString::fromStdString(*material.app);
    row->addWidget(new AppIcon(app, 20, this), 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    title_ =
        lineLabel(title, Theme::font(13.5, current ? QFont::DemiBold : QFont::Normal), Theme::ink(), this);
    column->addWidget(title_);
    if (auto text = detail(material)) {
        detail_ = lineLabel(*text, Theme::font(12), Theme::inkMuted(), this);
        column->addWidget(detail_);
    }
    row->addLayout(column, 1);
}

QSize MaterialRow::sizeHint() const {
    return layout()->sizeHint();
}

void MaterialRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 5, 5);
    if (current_)
        painter.fillPath(shape, Theme::card());
    else if (underMouse())
        painter.fillPath(shape, Theme::hover());
}

MaterialsList::MaterialsList(AppModel& app, std::optional<QString> current, std::function<void(QString)> pick,
                             QWidget* parent)
    : QWidget(parent), app_(app), current_(std::move(current)), pick_(std::move(pick)) {
    setAccessibleName(QStringLiteral("Your materials"));
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    progress_ = new QProgressBar(this);
    progress_->setRange(0, 0);
    progress_->setTextVisible(false);
    progress_->setFixedSize(48, 8);
    progress_->setAccessibleName(QStringLiteral("Loading"));
    box->addWidget(progress_, 0, Qt::AlignCenter);
}

std::vector<MaterialRow*> MaterialsList::rows() const {
    if (!scroll_)
        return {};
    const auto found = scroll_->widget()->findChildren<MaterialRow*>(QString(), Qt::FindDirectChildrenOnly);
    return {found.begin(), found.end()};
}

void MaterialsList::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!started_) {
        started_ = true;
        load();
    }
}

void MaterialsList::load() {
    request_.run(
        this, [api = app_.api()](std::stop_token stop) { return api->fetchLibrary(stop); },
        [this](Library library) {
            materials_ = std::move(library.materials);
            showMaterials();
            Q_EMIT loaded();
        },
        [this](std::exception_ptr error) {
            failure_ = QString::fromStdString(learnerMessage(error));
            retire(std::exchange(progress_, nullptr));
            failureLabel_ = dataLabel(*failure_, this);
            failureLabel_->setFont(Theme::font(12));
            failureLabel_->setWordWrap(true);
            failureLabel_->setAlignment(Qt::AlignCenter);
            failureLabel_->setContentsMargins(16, 16, 16, 16);
            QPalette palette = failureLabel_->palette();
            palette.setColor(QPalette::WindowText, Theme::inkMuted());
            failureLabel_->setPalette(palette);
            layout()->addWidget(failureLabel_);
            failureLabel_->show();
            makeAlert(*failureLabel_);
            Q_EMIT loaded();
        });
}

void MaterialsList::showMaterials() {
    retire(std::exchange(progress_, nullptr));
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(2);
    for (const auto& material : *materials_) {
        const QString id = QString::fromStdString(material.id);
        auto* row = new MaterialRow(material, current_ && *current_ == id, content);
        connect(row, &QAbstractButton::clicked, this, [this, id] {
            if (pick_)
                pick_(id);
        });
        column->addWidget(row);
    }
    column->addStretch(1);
    scroll_->setWidget(content);
    scroll_->viewport()->setAutoFillBackground(false);
    layout()->addWidget(scroll_);
    scroll_->show();
}

} // namespace vesk
