#pragma once

// The transcript of one chat with an optional header above it and the composer below: the last 30
// entries (earlier ones on request), a row per entry kept by its id while replies stream and across the
// reload after a turn, the newest question brought to the top of the view when it is sent.

#include "components/FittedScrollArea.h"
#include "state/ChatHold.h"

#include <QPointer>
#include <QWidget>

#include <map>
#include <optional>
#include <string>
#include <vector>

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace vesk {

class AppModel;
class ChatModel;
class Composer;
class RowsLayout;
class TranscriptRow;

class ChatView final : public QWidget {
    Q_OBJECT
public:
    static constexpr int window = 30;
    static constexpr int maxWidth = 860;

    ChatView(AppModel& app, ChatModel& chat, QWidget* header = nullptr, QWidget* parent = nullptr);
    ~ChatView() override;

    ChatModel& chat() const { return *chat_; }
    // The first entry shown: the chosen start, else the last 30.
    int start() const;
    // Moves the start 30 entries back ("Show earlier turns").
    void showEarlier();

    // The ids of the entries that have a row, in order.
    std::vector<std::string> shownIDs() const;
    TranscriptRow* row(const std::string& id) const;
    FittedScrollArea* scrollArea() const { return scroll_; }
    QAbstractButton* earlierButton() const { return earlier_; }
    QLabel* loadErrorLabel() const { return loadError_; }
    QLabel* emptyHint() const { return empty_; }
    Composer* composer() const { return composer_; }

    // The start index for `count` entries and a chosen start: the chosen one, else the last 30; at most
    // the count.
    static int startFor(int count, std::optional<int> first);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void sync();
    void entriesChanged();
    void scrollToEnd();
    void scrollToRow(const std::string& id);
    void showLines();
    // The control inside the transcript that has the keyboard, if one has.
    QWidget* focusInside() const;
    // The nearest value of the scroll bar to `target` that keeps the focused control in view.
    int keepingFocus(int target) const;
    // Whether the focused control inside the transcript is in view now.
    bool focusShown() const;
    // Whether `widget`, inside the transcript, stands in view: its top, and its bottom unless it is taller.
    bool inView(const QWidget& widget) const;
    // After the scroll that brought `sent` up: a keyboard focus it carried out of view goes to the first
    // control of the new turn in view, else to the composer.
    void focusIntoView(QWidget& sent);
    // Puts `part` (a row) in the Tab order where it now stands, on the next turn of the event loop or at the
    // next Tab, whichever comes first.
    void chainLater(QWidget& part);
    // The same at the next Tab only: a row laid out anew may have remade controls, and putting each in its
    // place costs Qt a walk of the window's focus chain.
    void chainAtTab(QWidget& part);
    // Scrolls the question last sent back to the top, where the rows above it moved it.
    void holdSent();
    void chainPending();

    AppModel& app_;
    ChatHold chat_;
    std::optional<int> first_;
    int count_ = 0;
    bool shownOnce_ = false;
    std::map<std::string, TranscriptRow*> rows_;
    FittedScrollArea* scroll_;
    RowsLayout* rowBox_;
    QLabel* loadError_;
    QLabel* empty_;
    QAbstractButton* earlier_;
    Composer* composer_;
    // Whether the focused control was in view after the last scroll or focus change: a transcript that
    // moves keeps it there, a learner who scrolled away is left alone.
    bool focusInSight_ = false;
    // The application's focus changes also come while the view's children are destroyed.
    QMetaObject::Connection focusWatch_;
    // The question last sent: it stays at the top while the rows above it change, until the view is scrolled
    // otherwise.
    QPointer<QWidget> sent_;
    // The scroll value that shows it at the top; -1 while the scroll to it runs.
    int sentAt_ = -1;
    // Rows whose controls came, went or moved since the Tab order was last set, in no order.
    std::vector<QPointer<QWidget>> unchained_;
    bool chainQueued_ = false;
};

} // namespace vesk
