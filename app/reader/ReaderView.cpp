#include "reader/ReaderView.h"

#include "AppModel.h"
#include "ScrollEdgeFade.h"
#include "Theme.h"
#include "chat/ChatModel.h"
#include "reader/LibraryPath.h"
#include "reader/PassageText.h"
#include "reader/QuestionView.h"
#include "reader/ReaderHeader.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QWidgetItem>

namespace vesk {

namespace {

// Lays its widget out reaching `outset` pixels before the start of the space it is given.
class OutsetItem final : public QWidgetItem {
public:
    OutsetItem(QWidget* widget, int outset) : QWidgetItem(widget), outset_(outset) {}
    void setGeometry(const QRect& rect) override {
        QWidgetItem::setGeometry(rect.adjusted(-outset_, 0, 0, 0));
    }

private:
    int outset_;
};

} // namespace

ReaderView::ReaderView(AppModel& app, ChatModel& chat, QWidget* parent)
    : QScrollArea(parent), app_(app), chat_(&chat) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAccessibleName(QStringLiteral("Reader"));
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Theme::paper());
    setPalette(palette);
    viewport()->setAutoFillBackground(true);
    viewport()->setPalette(palette);

    auto* content = new QWidget();
    content->setAutoFillBackground(true);
    content->setPalette(palette);
    auto* centre = new QHBoxLayout(content);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->addStretch(1);
    column_ = new QWidget(content);
    column_->setMaximumWidth(columnWidth + 64);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    column_->setSizePolicy(policy);
    centre->addWidget(column_, 1000);
    centre->addStretch(1);

    stack_ = new QVBoxLayout(column_);
    stack_->setContentsMargins(32, 32, 32, 48);
    stack_->setSpacing(24);
    top_ = new QVBoxLayout();
    top_->setContentsMargins(0, 0, 0, 0);
    top_->setSpacing(8);
    stack_->addLayout(top_);
    stack_->addStretch(1);
    setWidget(content);
    fade_ = new ScrollEdgeFade(*this, Theme::paper());
    content->installEventFilter(this);

    const Material& material = std::get<Material>(chat.subject());
    path_ = new MaterialPathBar(chat, material, column_);
    // The bar's label starts inside it: the bar reaches before the column so the label lines up with the
    // title.
    top_->addItem(new OutsetItem(path_, MaterialPathBar::leadingOutset));
    showMaterial(material);
    connect(&chat, &ChatModel::subjectChanged, this, [this] {
        if (chat_)
            if (const auto* material = std::get_if<Material>(&chat_->subject()))
                showMaterial(*material);
    });
}

std::vector<PassageText*> ReaderView::passages() const {
    std::vector<PassageText*> shown;
    for (int i = 0; i < stack_->count(); ++i)
        if (auto* passage = qobject_cast<PassageText*>(stack_->itemAt(i)->widget()))
            shown.push_back(passage);
    return shown;
}

std::vector<QuestionView*> ReaderView::questions() const {
    return questions_;
}

// Once the first screen has painted, the rest follows.
bool ReaderView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == widget() && event->type() == QEvent::Paint && building() && !moreQueued_) {
        moreQueued_ = true;
        QMetaObject::invokeMethod(this, &ReaderView::buildMore, Qt::QueuedConnection);
    }
    return QScrollArea::eventFilter(watched, event);
}

void ReaderView::buildMore() {
    moreQueued_ = false;
    if (!building())
        return;
    limit_ += batch;
    showMaterial(material_);
    if (building() && !moreQueued_) {
        moreQueued_ = true;
        QMetaObject::invokeMethod(this, &ReaderView::buildMore, Qt::QueuedConnection);
    }
}

// The header and the passages (kept by id) are updated in place, a passage's document only when its text
// or wash changed; the questions are built anew.
void ReaderView::showMaterial(const Material& material) {
    const bool first = !header_;
    material_ = material;
    column_->setUpdatesEnabled(false);

    // Old parts may be running the click that led here: they go once control returns.
    auto retire = [](QWidget* widget) {
        widget->hide();
        widget->deleteLater();
    };
    if (header_) {
        header_->setMaterial(material_);
    } else {
        header_ = new ReaderHeader(app_, *chat_, material_, column_);
        top_->addWidget(header_);
    }

    // Everything after the top box and before the final stretch is taken out and put back in order.
    while (stack_->count() > 2) {
        QLayoutItem* item = stack_->takeAt(1);
        delete item;
    }
    std::map<std::string, PassageText*> kept;
    int at = 1;
    qsizetype built = 0;
    bool rest = false;
    for (const Passage& passage : material_.passages) {
        if (kept.contains(passage.id))
            continue; // a repeated id shows once
        if (limit_ >= 0 && built >= limit_) {
            rest = true;
            break;
        }
        built += static_cast<qsizetype>(passage.text.size());
        auto touched = touchedRanges(passage, material_.digest.touched);
        PassageText* view;
        if (auto found = passages_.find(passage.id); found != passages_.end()) {
            view = found->second;
            passages_.erase(found);
            view->update(passage, std::move(touched));
        } else {
            view = new PassageText(app_, passage, std::move(touched), *chat_, column_);
        }
        kept[passage.id] = view;
        stack_->insertWidget(at++, view);
    }
    for (auto& [id, gone] : passages_)
        retire(gone);
    passages_ = std::move(kept);

    for (QuestionView* question : questions_)
        retire(question);
    questions_.clear();
    if (!rest) {
        limit_ = -1;
        for (const Question& question : material_.questions) {
            auto* view = new QuestionView(app_, question, *chat_, column_);
            questions_.push_back(view);
            stack_->insertWidget(at++, view);
        }
    }
    column_->setUpdatesEnabled(true);
    if (!first)
        column_->updateGeometry();
}

} // namespace vesk
