#include "chat/ChatView.h"

#include "Retire.h"
#include "Theme.h"
#include "chat/Composer.h"
#include "chat/Transcript.h"
#include "components/FocusMark.h"
#include "components/FocusOrder.h"
#include "components/RowsLayout.h"
#include "components/ScrollEdgeFade.h"
#include "state/AppModel.h"
#include "state/ChatModel.h"
#include "text/DataLabel.h"

#include <QApplication>
#include <QEasingCurve>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <set>

namespace vesk {

namespace {

QLabel* mutedLine(double size, QWidget* parent) {
    auto* label = new QLabel(parent);
    makePlain(*label);
    label->setWordWrap(true);
    label->setFont(Theme::font(size));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Theme::inkMuted());
    label->setPalette(palette);
    return label;
}

bool showsRow(const ChatEntry& entry) {
    const TutorTurn* turn = entry.tutor();
    return !turn || !turn->isEmpty();
}

} // namespace

int ChatView::startFor(int count, std::optional<int> first) {
    int start = first ? *first : (count >= window ? count - window : 0);
    return std::min(start, count);
}

ChatView::ChatView(AppModel& app, ChatModel& chat, QWidget* header, QWidget* parent)
    : QWidget(parent), app_(app), chat_(chat) {
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(0);
    // The column is at most 860 wide plus its margins, centred, and the scroll bar shows only when the rows
    // do not fit.
    scroll_ = new FittedScrollArea(maxWidth + 48, this);
    scroll_->setAccessibleName(QStringLiteral("Conversation"));
    scroll_->setFrameShape(QFrame::NoFrame);
    QWidget* content = scroll_->column();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 16);
    column->setSpacing(24);
    if (header)
        column->addWidget(header);
    loadError_ = mutedLine(12, content);
    column->addWidget(loadError_);
    empty_ = mutedLine(13.5, content);
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setContentsMargins(0, 24, 0, 24);
    column->addWidget(empty_);
    auto* earlier = new QPushButton(QStringLiteral("Show earlier turns"), content);
    earlier->setFlat(true);
    earlier->setFont(Theme::font(12, QFont::Medium));
    earlier->setFixedHeight(28);
    earlier->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; padding: 0 12px; border: none; border-radius: 5px; }"
                       "QPushButton:hover { background: %2; }")
            .arg(Theme::inkSecondary().name(QColor::HexArgb), Theme::hover().name(QColor::HexArgb)));
    earlier->setCursor(Qt::PointingHandCursor);
    earlier_ = earlier;
    column->addWidget(earlier_, 0, Qt::AlignHCenter);
    rowBox_ = new RowsLayout(24);
    column->addLayout(rowBox_);
    column->addStretch(1);
    QPalette palette = scroll_->palette();
    palette.setColor(QPalette::Window, Theme::canvas());
    scroll_->setPalette(palette);
    scroll_->viewport()->setPalette(palette);
    content->setPalette(palette);
    new ScrollEdgeFade(*scroll_, Theme::canvas());
    focusWhenEmpty(*scroll_);
    box->addWidget(scroll_, 1);
    composer_ = new Composer(*chat_, this);
    box->addWidget(composer_);

    connect(earlier_, &QAbstractButton::clicked, this, &ChatView::showEarlier);
    connect(chat_.get(), &ChatModel::entriesReset, this, &ChatView::entriesChanged);
    connect(chat_.get(), &ChatModel::entryInserted, this, &ChatView::entriesChanged);
    connect(chat_.get(), &ChatModel::entryRemoved, this, &ChatView::entriesChanged);
    connect(chat_.get(), &ChatModel::entryRenamed, this, [this](int index, const QString& previous) {
        auto found = rows_.find(previous.toStdString());
        if (found == rows_.end())
            return;
        TranscriptRow* row = found->second;
        rows_.erase(found);
        rows_[chat_->entries()[index].id] = row;
    });
    connect(chat_.get(), &ChatModel::entryChanged, this, [this](int index) {
        const ChatEntry& entry = chat_->entries()[index];
        auto found = rows_.find(entry.id);
        if (found != rows_.end() && showsRow(entry))
            found->second->setEntry(entry);
        else if ((found != rows_.end()) != (showsRow(entry) && index >= start()))
            sync();
    });
    connect(chat_.get(), &ChatModel::loadErrorChanged, this, &ChatView::showLines);
    connect(chat_.get(), &ChatModel::subjectChanged, this, &ChatView::showLines);
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        focusInSight_ = focusShown();
        if (sentAt_ >= 0 && value != sentAt_)
            sent_ = nullptr;
    });
    focusWatch_ = connect(qApp, &QApplication::focusChanged, this, [this] {
        focusInSight_ = focusShown();
        // Tab can land on a control whose rows have not been laid out yet: it comes into view once they are.
        if (QWidget* focus = focusInside(); focus && !focusInSight_) {
            const Qt::FocusReason reason = focusReason(*focus);
            if (reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason)
                keepInSight(*focus);
        }
    });
    content->installEventFilter(this);
    count_ = static_cast<int>(chat_->entries().size());
    sync();
}

ChatView::~ChatView() {
    disconnect(focusWatch_);
    // A running scroll listens to the application's focus changes.
    qDeleteAll(findChildren<QVariantAnimation*>(Qt::FindDirectChildrenOnly));
    scroll_->verticalScrollBar()->disconnect(this);
    scroll_->column()->removeEventFilter(this);
}

int ChatView::start() const {
    return startFor(static_cast<int>(chat_->entries().size()), first_);
}

void ChatView::showEarlier() {
    first_ = std::max(0, start() - window);
    sync();
}

void ChatView::showLines() {
    const auto& error = chat_->loadError();
    loadError_->setText(error.value_or(QString()));
    loadError_->setVisible(error.has_value());
    const bool card = std::holds_alternative<CardDetail>(chat_->subject());
    empty_->setText(card ? QStringLiteral("Ask anything about this card below.")
                         : QStringLiteral("Ask below, or select words in the text."));
    empty_->setVisible(chat_->entries().empty() && !error);
    earlier_->setVisible(start() >= 1);
}

void ChatView::sync() {
    const auto& entries = chat_->entries();
    const int count = static_cast<int>(entries.size());
    std::vector<TranscriptRow*> wanted;
    std::map<std::string, TranscriptRow*> kept;
    for (int i = start(); i < count; ++i) {
        const ChatEntry& entry = entries[i];
        if (!showsRow(entry))
            continue;
        TranscriptRow* row = nullptr;
        if (auto found = rows_.find(entry.id); found != rows_.end()) {
            const bool learner = qobject_cast<LearnerMessageView*>(found->second) != nullptr;
            if (learner == (entry.learner() != nullptr)) {
                row = found->second;
                rows_.erase(found);
                row->setEntry(entry);
            }
        }
        if (!row) {
            if (const Message* message = entry.learner())
                row = new LearnerMessageView(app_, *chat_, *message, scroll_->widget());
            else
                row = new TutorTurnView(app_, *chat_, entry.id, *entry.tutor(), scroll_->widget());
            connect(row, &TranscriptRow::controlsChanged, this, [this, row] { chainLater(*row); });
            connect(row, &TranscriptRow::contentChanged, this, [this, row] { chainAtTab(*row); });
        }
        kept[entry.id] = row;
        wanted.push_back(row);
    }
    // A row that goes may be running the click that led here.
    for (auto& [id, row] : rows_)
        retire(row);
    rows_ = std::move(kept);
    // Re-order only when the rows differ from what the layout holds.
    bool same = rowBox_->count() == static_cast<int>(wanted.size());
    for (int i = 0; same && i < rowBox_->count(); ++i)
        same = rowBox_->itemAt(i)->widget() == wanted[i];
    if (!same) {
        // A row whose neighbour before it changed takes its place in the Tab order.
        std::map<QWidget*, QWidget*> before;
        QWidget* previous = nullptr;
        while (auto* item = rowBox_->takeAt(0)) {
            before[item->widget()] = std::exchange(previous, item->widget());
            delete item;
        }
        previous = nullptr;
        for (auto* row : wanted) {
            rowBox_->addWidget(row);
            row->show();
            if (auto found = before.find(row); found == before.end() || found->second != previous)
                chainLater(*row);
            previous = row;
        }
    }
    showLines();
}

void ChatView::entriesChanged() {
    const auto& entries = chat_->entries();
    const int count = static_cast<int>(entries.size());
    const int old = std::exchange(count_, count);
    if (old != 0 && old < count) {
        // The window keeps its start and grows at the end instead of sliding.
        if (!first_)
            first_ = std::max(0, old - window);
        sync();
        if (entries[old].learner())
            scrollToRow(entries[old].id);
        return;
    }
    sync();
    if (old == 0 && count > 0)
        scrollToEnd();
}

void ChatView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!shownOnce_) {
        shownOnce_ = true;
        if (!chat_->entries().empty())
            scrollToEnd();
    }
}

bool ChatView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == sent_.data() && event->type() == QEvent::Move)
        QMetaObject::invokeMethod(this, &ChatView::holdSent, Qt::QueuedConnection);
    if (watched == scroll_->column()) {
        if (event->type() == QEvent::Resize && focusInSight_) {
            // The rows above it grew or shrank: the focused control stays in view, once the scroll bar
            // knows the new height.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (!focusInSight_ || focusShown())
                        return;
                    QScrollBar* bar = scroll_->verticalScrollBar();
                    bar->setValue(keepingFocus(bar->value()));
                },
                Qt::QueuedConnection);
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool ChatView::focusNextPrevChild(bool next) {
    chainPending();
    // Tab follows the screen as it is now, also where a widget remade a control of its own in place.
    if (QWidget* focus = QApplication::focusWidget(); focus && scroll_->column()->isAncestorOf(focus))
        followReadingOrder(*scroll_->column(), *focus, next);
    return QWidget::focusNextPrevChild(next);
}

void ChatView::holdSent() {
    if (!sent_ || sentAt_ < 0)
        return;
    QScrollBar* bar = scroll_->verticalScrollBar();
    if (bar->value() != sentAt_) {
        sent_ = nullptr;
        return;
    }
    sentAt_ = std::min(bar->maximum(), scroll_->topOf(*sent_));
    bar->setValue(sentAt_);
}

void ChatView::chainAtTab(QWidget& part) {
    if (std::find(unchained_.begin(), unchained_.end(), &part) == unchained_.end())
        unchained_.emplace_back(&part);
}

void ChatView::chainLater(QWidget& part) {
    chainAtTab(part);
    if (!std::exchange(chainQueued_, true))
        QMetaObject::invokeMethod(this, &ChatView::chainPending, Qt::QueuedConnection);
}

void ChatView::chainPending() {
    chainQueued_ = false;
    if (unchained_.empty())
        return;
    std::set<QWidget*> unchained;
    for (const auto& part : std::exchange(unchained_, {}))
        if (part)
            unchained.insert(part.data());
    // In reading order, so that each row follows the one before it as it now stands.
    QWidget* last = nullptr;
    bool follows = false;
    for (int i = 0; i < rowBox_->count(); ++i) {
        QWidget* row = rowBox_->itemAt(i)->widget();
        const bool chain = unchained.contains(row);
        if (chain)
            last = chainAfter(follows ? last : controlBefore(*scroll_->column(), *row), *row);
        follows = chain;
    }
}

QWidget* ChatView::focusInside() const {
    QWidget* focus = QApplication::focusWidget();
    // A control the window chose when it opened holds nothing: the learner has not been there.
    return focus && scroll_->column()->isAncestorOf(focus) && focus->isVisible() && placedByLearner(*focus)
               ? focus
               : nullptr;
}

int ChatView::keepingFocus(int target) const {
    QWidget* focus = focusInside();
    if (!focus)
        return target;
    const int top = focus->mapTo(scroll_->column(), QPoint()).y();
    const int room = scroll_->viewport()->height();
    // Its top shows when it is taller than the view.
    const int least = std::min(top, top + focus->height() - room);
    return std::clamp(target, least, top);
}

bool ChatView::focusShown() const {
    QWidget* focus = focusInside();
    return focus && inView(*focus);
}

bool ChatView::inView(const QWidget& widget) const {
    const QRect shown(widget.mapTo(scroll_->viewport(), QPoint()), widget.size());
    return scroll_->viewport()->rect().contains(shown.topLeft()) &&
           (shown.bottom() < scroll_->viewport()->height() || shown.height() > scroll_->viewport()->height());
}

void ChatView::focusIntoView(QWidget& sent) {
    QWidget* column = scroll_->column();
    QWidget* focus = QWidget::window()->focusWidget();
    if (!isVisible() || !focus || !column->isAncestorOf(focus) || (focus->isVisible() && inView(*focus)))
        return;
    // The next Tab goes on from what the learner sees.
    for (QWidget* control = &sent; (control = nextInReadingOrder(*column, *control, true));) {
        if (inView(*control)) {
            control->setFocus(Qt::OtherFocusReason);
            return;
        }
        if (control->mapTo(scroll_->viewport(), QPoint()).y() >= scroll_->viewport()->height())
            break;
    }
    composer_->field()->setFocus(Qt::OtherFocusReason);
}

void ChatView::scrollToEnd() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            scroll_->keepRoomBelow(nullptr);
            scroll_->verticalScrollBar()->setValue(scroll_->verticalScrollBar()->maximum());
        },
        Qt::QueuedConnection);
}

void ChatView::scrollToRow(const std::string& id) {
    auto found = rows_.find(id);
    if (found == rows_.end())
        return;
    QMetaObject::invokeMethod(
        this,
        [this, row = QPointer<TranscriptRow>(found->second)] {
            if (!row)
                return;
            // However short the chat below it, the row can stand at the top: the reply grows under it in view.
            scroll_->keepRoomBelow(row);
            QScrollBar* bar = scroll_->verticalScrollBar();
            const int target = std::min(bar->maximum(), scroll_->topOf(*row));
            if (sent_)
                sent_->removeEventFilter(this);
            sent_ = row.data();
            sentAt_ = -1;
            row->installEventFilter(this);
            auto* animation = new QVariantAnimation(this);
            animation->setDuration(200);
            animation->setEasingCurve(QEasingCurve::OutCubic);
            animation->setStartValue(bar->value());
            animation->setEndValue(target);
            connect(animation, &QVariantAnimation::valueChanged, this,
                    [this](const QVariant& value) { scroll_->verticalScrollBar()->setValue(value.toInt()); });
            // The learner moving the keyboard in the transcript meanwhile (Tab, a click) ends the scroll there.
            connect(qApp, &QApplication::focusChanged, animation, [this, animation](QWidget*, QWidget* now) {
                if (now && scroll_->column()->isAncestorOf(now) && placedByLearner(*now)) {
                    sent_ = nullptr;
                    animation->stop();
                }
            });
            connect(animation, &QAbstractAnimation::finished, this, [this, row] {
                if (!row || row != sent_)
                    return;
                // Where the rows above it moved it meanwhile (an answer's verdict, say).
                QScrollBar* bar = scroll_->verticalScrollBar();
                sentAt_ = std::min(bar->maximum(), scroll_->topOf(*row));
                bar->setValue(sentAt_);
                focusIntoView(*row);
            });
            animation->start(QAbstractAnimation::DeleteWhenStopped);
        },
        Qt::QueuedConnection);
}

std::vector<std::string> ChatView::shownIDs() const {
    std::vector<std::string> out;
    for (int i = 0; i < rowBox_->count(); ++i)
        for (const auto& [id, row] : rows_)
            if (row == rowBox_->itemAt(i)->widget())
                out.push_back(id);
    return out;
}

TranscriptRow* ChatView::row(const std::string& id) const {
    auto found = rows_.find(id);
    return found == rows_.end() ? nullptr : found->second;
}

} // namespace vesk
