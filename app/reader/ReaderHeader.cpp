#include "reader/ReaderHeader.h"

#include "Retire.h"
#include "Symbols.h"
#include "Theme.h"
#include "components/LibraryImageView.h"
#include "reader/LanguageButton.h"
#include "reader/TitleRowLayout.h"
#include "state/AppModel.h"
#include "state/ChatModel.h"
#include "text/DataLabel.h"

#include "harness/Harness.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>

namespace vesk {

std::vector<Action> materialActions(const Harness& harness) {
    std::vector<Action> listed;
    for (const Action& action : harness.actions)
        if (action.runs == Action::Runs::tutor && !action.first &&
            action.prompt.value_or("").find("{selection}") == std::string::npos)
            listed.push_back(action);
    return listed;
}

TitleLabel::TitleLabel(const QString& title, QWidget* parent) : QLabel(title, parent) {
    makePlain(*this);
    setWordWrap(true);
    setFont(Theme::font(22, QFont::DemiBold));
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, Theme::ink());
    setPalette(palette);
    setAccessibleName(title);
}

QSize TitleLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    const QMargins margins = contentsMargins();
    return {metrics.horizontalAdvance(text()) + margins.left() + margins.right() + 1,
            metrics.height() + margins.top() + margins.bottom()};
}

QSize TitleLabel::minimumSizeHint() const {
    return {0, QFontMetrics(font()).height()};
}

ActionsMenu::ActionsMenu(AppModel& app, ChatModel& chat, QWidget* parent)
    : QToolButton(parent), chat_(&chat) {
    setIcon(Symbols::icon(QStringLiteral("ellipsis"), Theme::inkMuted(), 15));
    setIconSize(QSize(15, 15));
    setFixedSize(28, 28);
    setAutoRaise(true);
    setToolTip(QStringLiteral("Material actions"));
    setAccessibleName(QStringLiteral("Material actions"));
    // Popped up on a click: a tool button's own menu runs a loop of its own.
    menu_ = new QMenu(this);
    for (const Action& action : materialActions(*app.harness())) {
        QAction* item = menu_->addAction(QString::fromStdString(action.label));
        connect(item, &QAction::triggered, this, [this, id = action.id] {
            if (chat_)
                chat_->run(TurnStart{.action = id});
        });
    }
    connect(menu_, &QMenu::aboutToHide, this, [this] {
        // The press that closes the menu comes back to the button: it does not open the menu again.
        closing_ = true;
        QTimer::singleShot(0, this, [this] { closing_ = false; });
    });
    connect(this, &QToolButton::clicked, this, [this] {
        if (!menu_->isVisible())
            menu_->popup(mapToGlobal(QPoint(0, height())));
    });
    setEnabled(!chat.running());
    connect(&chat, &ChatModel::runningChanged, this, [this] { setEnabled(chat_ && !chat_->running()); });
}

void ActionsMenu::mousePressEvent(QMouseEvent* event) {
    if (closing_) {
        event->accept();
        return;
    }
    QToolButton::mousePressEvent(event);
}

ReaderHeader::ReaderHeader(AppModel& app, ChatModel& chat, const Material& material, QWidget* parent)
    : QWidget(parent), app_(app) {
    auto* row = new TitleRowLayout(8, 16, this);

    picture_ = new QWidget(this);
    auto* pictureBox = new QHBoxLayout(picture_);
    pictureBox->setContentsMargins(0, 0, 4, 0);
    pictureBox->setSpacing(8);
    title_ = new TitleLabel(QString(), this);

    controls_ = new QWidget(this);
    auto* controlsBox = new QHBoxLayout(controls_);
    controlsBox->setContentsMargins(0, 0, 0, 0);
    controlsBox->setSpacing(8);
    language_ = new LanguageButton(chat, material, controls_);
    controlsBox->addWidget(language_, 0, Qt::AlignVCenter);
    controlsBox->addSpacing(4);
    actions_ = new ActionsMenu(app, chat, controls_);
    controlsBox->addWidget(actions_, 0, Qt::AlignVCenter);

    row->addWidget(picture_);
    row->addWidget(title_);
    row->addWidget(controls_);
    setMaterial(material);
}

void ReaderHeader::setMaterial(const Material& material) {
    const bool first = !ring_;
    if (first || material.title != material_.title) {
        title_->setText(QString::fromStdString(material.title));
        title_->setAccessibleName(title_->text());
    }
    if (first || material.image != material_.image) {
        retire(std::exchange(image_, nullptr));
        if (material.image) {
            auto* image = new LibraryImageView(app_, QString::fromStdString(*material.image),
                                               LibraryImageView::Style::square(56), picture_);
            image->setFixedSize(56, 56);
            picture_->layout()->addWidget(image);
            image_ = image;
        }
        picture_->setVisible(material.image.has_value());
    }
    if (first || material.digest.progress != material_.digest.progress ||
        material.digest.known != material_.digest.known || material.digest.cards != material_.digest.cards) {
        auto* ring = new Theme::ProgressRing(material.digest.progress, static_cast<int>(material.digest.known),
                                             static_cast<int>(material.digest.cards), 18, controls_);
        ring->setFixedSize(28, 28);
        auto* box = static_cast<QHBoxLayout*>(controls_->layout());
        box->insertWidget(box->indexOf(actions_), ring, 0, Qt::AlignVCenter);
        retire(std::exchange(ring_, ring));
    }
    material_ = material;
    updateGeometry();
}

} // namespace vesk
