#include "reader/ReaderView.h"

#include "Retire.h"
#include "Theme.h"
#include "components/FocusMark.h"
#include "components/ScrollEdgeFade.h"
#include "reader/LibraryPath.h"
#include "reader/PassageText.h"
#include "reader/QuestionView.h"
#include "reader/ReaderHeader.h"
#include "state/AppModel.h"
#include "state/ChatModel.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWidgetItem>

#include <algorithm>
#include <cmath>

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

// Stands in for a passage not built yet: as high as its text is estimated to be.
class PassageSlot final : public QWidget {
public:
    PassageSlot(const ReaderView& reader, std::size_t index, qsizetype length, QWidget* parent)
        : QWidget(parent), reader_(reader), index_(index), length_(length) {
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    std::size_t index() const { return index_; }
    void setPassage(std::size_t index, qsizetype length) {
        index_ = index;
        if (length != length_) {
            length_ = length;
            updateGeometry();
        }
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return reader_.estimatedHeight(length_, width); }
    QSize sizeHint() const override {
        return {ReaderView::columnWidth, heightForWidth(ReaderView::columnWidth)};
    }

private:
    const ReaderView& reader_;
    std::size_t index_;
    qsizetype length_;
};

} // namespace

ReaderView::ReaderView(AppModel& app, ChatModel& chat, QWidget* parent)
    : QScrollArea(parent), app_(app), chat_(chat) {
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
    focusWhenEmpty(*this);
    fade_ = new ScrollEdgeFade(*this, Theme::paper());
    content->installEventFilter(this);

    const QFontMetricsF metrics(Theme::readingFont(19));
    const QString sample =
        QStringLiteral("Der Hund rennt am Morgen durch den Garten, und die Katze schläft.");
    charWidth_ = metrics.horizontalAdvance(sample) / static_cast<double>(sample.size());
    lineHeight_ = metrics.height() + 11; // as PassageText spaces its lines
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (!inBuild_ && !waitsForPaint_)
            buildNear();
    });

    const Material& material = std::get<Material>(chat.subject());
    path_ = new MaterialPathBar(chat, material, column_);
    // The bar's label starts inside it: the bar reaches before the column so the label lines up with the
    // title.
    top_->addItem(new OutsetItem(path_, MaterialPathBar::leadingOutset));
    showMaterial(material);
    connect(&chat, &ChatModel::subjectChanged, this, [this] {
        if (const auto* material = std::get_if<Material>(&chat_->subject()))
            showMaterial(*material);
    });
}

// The scroll bar outlives the slots: nothing is built while the view goes.
ReaderView::~ReaderView() {
    disconnect(verticalScrollBar(), nullptr, this, nullptr);
    inBuild_ = true;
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

int ReaderView::estimatedHeight(qsizetype length, int width) const {
    const double lines =
        std::max(1.0, std::ceil(static_cast<double>(length) * charWidth_ / std::max(width, 64)));
    return static_cast<int>(std::ceil(lines * lineHeight_ * scale_)) + 16;
}

// Once the first screen has painted, what lies near it follows; so after each change of the content's size.
bool ReaderView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == widget() && !slots_.empty()) {
        if (event->type() == QEvent::Paint && waitsForPaint_) {
            waitsForPaint_ = false;
            queueBuild();
        } else if (event->type() == QEvent::Resize && !waitsForPaint_ && !inBuild_) {
            queueBuild();
        }
    }
    return QScrollArea::eventFilter(watched, event);
}

void ReaderView::queueBuild() {
    if (nearQueued_)
        return;
    nearQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            nearQueued_ = false;
            buildNear();
        },
        Qt::QueuedConnection);
}

// The layouts' posted requests, handled now: the column, the content, then the scroll area sizing the
// content.
void ReaderView::settleLayout() {
    for (QObject* target :
         {static_cast<QObject*>(column_), static_cast<QObject*>(widget()), static_cast<QObject*>(viewport())})
        QCoreApplication::sendPostedEvents(target, QEvent::LayoutRequest);
}

// The slots' estimate scaled to what the passages built so far measure at the column's width.
void ReaderView::calibrate() {
    if (calibrated_ || passages_.empty() || column_->width() <= 0)
        return;
    double built = 0, estimated = 0;
    for (const auto& [id, view] : passages_) {
        const int width = view->width();
        if (width <= 0)
            return;
        built += view->heightForWidth(width);
        estimated += estimatedHeight(QString::fromStdString(view->passage().text).size(), width);
    }
    calibrated_ = true;
    const double scale = estimated > 0 ? built / estimated : 1;
    if (std::abs(scale - 1) < 0.02)
        return;
    scale_ = scale;
    for (const auto& [id, slot] : slots_)
        slot->updateGeometry();
}

void ReaderView::buildNear() {
    if (inBuild_ || slots_.empty() || !isVisible())
        return;
    inBuild_ = true;
    settleLayout();
    calibrate();
    // A built passage may come out lower than its slot, bringing the next ones near.
    for (int round = 0; round < 64 && buildNearOnce(); ++round)
        ;
    inBuild_ = false;
}

bool ReaderView::buildNearOnce() {
    const int top = verticalScrollBar()->value() - column_->y();
    const int screen = std::max(viewport()->height(), 1);
    // What stands at the top of the viewport stays there while the passages above it change height.
    QWidget* anchor = nullptr;
    int offset = 0;
    for (int i = 0; i < stack_->count() && !anchor; ++i)
        if (QWidget* item = stack_->itemAt(i)->widget(); item && item->geometry().bottom() >= top) {
            anchor = item;
            offset = item->y() - top;
        }
    bool built = false;
    column_->setUpdatesEnabled(false);
    for (int i = 0; i < stack_->count(); ++i) {
        auto* slot = dynamic_cast<PassageSlot*>(stack_->itemAt(i)->widget());
        if (!slot || slot->geometry().bottom() < top - screen || slot->y() > top + 2 * screen)
            continue;
        const Passage& passage = material_.passages[slot->index()];
        auto* view =
            new PassageText(app_, passage, touchedRanges(passage, material_.digest.touched), *chat_, column_);
        view->setNumber(static_cast<int>(slot->index()) + 1);
        delete stack_->takeAt(i);
        stack_->insertWidget(i, view);
        view->show();
        passages_[passage.id] = view;
        slots_.erase(passage.id);
        if (anchor == slot)
            anchor = view;
        retire(slot);
        built = true;
    }
    column_->setUpdatesEnabled(true);
    if (!built)
        return false;
    settleLayout();
    if (anchor)
        verticalScrollBar()->setValue(anchor->y() - offset + column_->y());
    return true;
}

// The header and the passages (kept by id) are updated in place, a passage's document only when its text
// or wash changed; a question is built anew only when it changed.
void ReaderView::showMaterial(const Material& material) {
    const bool first = !header_;
    material_ = material;
    column_->setUpdatesEnabled(false);

    // Old parts may be running the click that led here: they are retired.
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
    std::map<std::string, QWidget*> keptSlots;
    int at = 1;
    qsizetype built = 0;
    for (std::size_t index = 0; index < material_.passages.size(); ++index) {
        const Passage& passage = material_.passages[index];
        if (kept.contains(passage.id) || keptSlots.contains(passage.id))
            continue; // a repeated id shows once
        // The first screen always stands.
        const bool firstScreenFull = built >= firstScreen;
        built += static_cast<qsizetype>(passage.text.size());
        QWidget* item;
        if (auto found = passages_.find(passage.id); found != passages_.end()) {
            auto* view = found->second;
            passages_.erase(found);
            view->update(passage, touchedRanges(passage, material_.digest.touched));
            view->setNumber(static_cast<int>(index) + 1);
            kept[passage.id] = view;
            item = view;
        } else if (!firstScreenFull) {
            auto* view = new PassageText(app_, passage, touchedRanges(passage, material_.digest.touched),
                                         *chat_, column_);
            view->setNumber(static_cast<int>(index) + 1);
            kept[passage.id] = view;
            item = view;
        } else {
            const auto length = QString::fromStdString(passage.text).size();
            PassageSlot* slot;
            if (auto found = slots_.find(passage.id); found != slots_.end()) {
                slot = static_cast<PassageSlot*>(found->second);
                slots_.erase(found);
                slot->setPassage(index, length);
            } else {
                slot = new PassageSlot(*this, index, length, column_);
            }
            keptSlots[passage.id] = slot;
            item = slot;
        }
        stack_->insertWidget(at++, item);
    }
    for (auto& [id, gone] : passages_)
        retire(gone);
    for (auto& [id, gone] : slots_)
        retire(gone);
    passages_ = std::move(kept);
    slots_ = std::move(keptSlots);

    // A question shown as it is keeps its view, with its focus and what it reads aloud.
    std::vector<QuestionView*> gone = std::move(questions_);
    questions_.clear();
    for (const Question& question : material_.questions) {
        auto same = std::find_if(gone.begin(), gone.end(),
                                 [&](const QuestionView* view) { return view->question() == question; });
        QuestionView* view;
        if (same != gone.end()) {
            view = *same;
            gone.erase(same);
        } else {
            view = new QuestionView(app_, question, *chat_, column_);
        }
        questions_.push_back(view);
        stack_->insertWidget(at++, view);
    }
    for (QuestionView* question : gone)
        retire(question);
    if (first)
        waitsForPaint_ = !slots_.empty();
    else if (!slots_.empty())
        queueBuild();
    column_->setUpdatesEnabled(true);
    if (!first)
        column_->updateGeometry();
}

} // namespace vesk
