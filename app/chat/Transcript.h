#pragma once

// The rows of a chat's transcript: a learner message as a bubble on the right, a tutor reply as its text
// and widget blocks, the widget being written, the cards it added and its failure. A row keeps the views
// of its blocks while the reply streams and across the reload after it: an update touches only the
// blocks that changed, and a widget keeps its view (by position, kind and index) with new props.

#include "state/ChatEntry.h"
#include "state/ChatHold.h"

#include <QAbstractButton>
#include <QColor>
#include <QTextLayout>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;

namespace vesk {

class AppModel;
class ChatModel;
class FlowLayout;
class QuickViewOnHover;
class RefResolver;
class ResolverRefs;
class RowsLayout;
class SelectableText;

// A card a reply added: its kind's plus, its front and back; opens the card in the bag.
class CardChip final : public QAbstractButton {
    Q_OBJECT
public:
    CardChip(AppModel& app, const SuggestedCard& card, QWidget* parent = nullptr);
    const SuggestedCard& card() const { return card_; }
    QSize sizeHint() const override;
    QuickViewOnHover* quickView() const { return hover_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    AppModel& app_;
    SuggestedCard card_;
    QuickViewOnHover* hover_;
};

class SuggestedCards final : public QWidget {
    Q_OBJECT
public:
    SuggestedCards(AppModel& app, QWidget* parent = nullptr);
    void setCards(const std::vector<SuggestedCard>& cards);
    std::vector<CardChip*> chips() const;

private:
    AppModel& app_;
    FlowLayout* flow_;
    std::vector<SuggestedCard> cards_;
};

// A row of the transcript, for one entry id.
class TranscriptRow : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    virtual void setEntry(const ChatEntry& entry) = 0;

Q_SIGNALS:
    // It made, replaced or opened a part, which brings controls of its own.
    void controlsChanged();
    // Something inside it was laid out anew, which may have remade controls.
    void contentChanged();

protected:
    bool event(QEvent* event) override;
};

class LearnerMessageView final : public TranscriptRow {
    Q_OBJECT
public:
    LearnerMessageView(AppModel& app, ChatModel& chat, const Message& message, QWidget* parent = nullptr);
    void setEntry(const ChatEntry& entry) override;
    const Message& message() const { return message_; }
    // The texts shown, in order (quotes, then the message's own text).
    QStringList partTexts() const;
    QLabel* actionLabel() const { return actionLabel_; }

    // The label of a message's action: the harness's label (" Save" added for "save"), else the id
    // with its first letter upper-cased and its hyphens as spaces.
    static QString actionLabel(const AppModel& app, const std::string& action);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    // A text of the bubble: what it shows and the view showing it.
    struct Part {
        QString text;
        QColor color;
        QString slot;
        bool own = false;
        SelectableText* view = nullptr;
        bool operator==(const Part& other) const {
            return text == other.text && color == other.color && slot == other.slot && own == other.own;
        }
    };
    // The parts the message shows, without views.
    std::vector<Part> shownParts() const;
    void build();

    AppModel& app_;
    ChatHold chat_;
    Message message_;
    QWidget* bubble_ = nullptr;
    QLabel* actionLabel_ = nullptr;
    std::optional<std::string> shownAction_;
    std::vector<Part> parts_;
};

class TutorTurnView final : public TranscriptRow {
    Q_OBJECT
public:
    TutorTurnView(AppModel& app, ChatModel& chat, std::string messageID, const TutorTurn& turn,
                  QWidget* parent = nullptr);
    ~TutorTurnView() override;
    void setEntry(const ChatEntry& entry) override;
    void setTurn(const TutorTurn& turn);
    const TutorTurn& turn() const { return turn_; }

    // The views of the blocks, by position (a text block that is blank after trimming has none).
    const std::vector<QWidget*>& blockViews() const { return blocks_; }
    QWidget* openTagRow() const { return openTag_; }
    QWidget* spinner() const { return spinner_; }
    SuggestedCards* cards() const { return cards_; }
    QLabel* failureLabel() const { return failure_; }

private:
    void showBlock(std::size_t index);
    // The references of this message as its notes read them; the notes follow a new id and new offers.
    void updateRefs();
    // The bag or the subject changed: the references that resolve otherwise now are drawn again, in place.
    void refreshRefs();
    void showTail();
    void showGrowing();

    AppModel& app_;
    ChatHold chat_;
    std::string messageID_;
    TutorTurn turn_;
    // The blocks, then the tail: the tag being written or the spinner, the cards, the failure.
    RowsLayout* column_;
    std::vector<QWidget*> blocks_;
    std::unique_ptr<RefResolver> resolver_;
    std::unique_ptr<ResolverRefs> refs_;
    QWidget* openTag_ = nullptr;
    QLabel* openTagText_ = nullptr;
    QWidget* spinner_ = nullptr;
    SuggestedCards* cards_ = nullptr;
    QLabel* failure_ = nullptr;
};

} // namespace vesk
