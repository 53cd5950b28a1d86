#pragma once

// A card's detail above its chat: the front (read aloud under "card:<id>", selectable), the back with the
// kind tag, the picture, one row per example (read aloud under "example:<id>", selectable, its mark on a
// soft highlight, the text it came from one click away) and the review row. It shows the chat's current
// subject and follows it in place when the chat reloads it (after a grade or a turn): the head and the rows
// of unchanged examples stay as they are, with their playback.

#include "state/ChatHold.h"
#include "text/AttributedText.h"
#include "text/TextSelection.h"

#include "service/Card.h"

#include <QPushButton>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace vesk {

class AppModel;
class ChatModel;
class ReviewRow;
class SelectableText;
class LibraryImageView;
class KindTag;

namespace Theme {
class PlayButton;
}

// Hands a selection in a card's text to the selection widget: its actions go to the card's chat, with no
// anchor (the selected text travels as the turn's text); the preview glosses it in `sentence`.
void offerCardSelection(AppModel& app, ChatModel& chat, const QString& owner, const QString& sentence,
                        const TextSelection& selection);

class ExampleRow final : public QWidget {
    Q_OBJECT
public:
    ExampleRow(AppModel& app, ChatModel& chat, Example example, QWidget* parent = nullptr);
    ~ExampleRow() override;

    // The sentence in the reading font with its mark on the soft highlight; a mark that is not exactly
    // [start, end] inside the sentence marks nothing.
    static AttributedText markedText(const Example& example);

    const Example& example() const { return example_; }
    QString owner() const;
    Theme::PlayButton* playButton() const { return play_; }
    SelectableText* text() const { return text_; }
    QPushButton* openButton() const { return open_; }

    void togglePlay();
    void openText();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void refreshPlay();

    AppModel& app_;
    ChatHold chat_;
    Example example_;
    Theme::PlayButton* play_;
    SelectableText* text_;
    QPushButton* open_;
};

class CardHeader final : public QWidget {
    Q_OBJECT
public:
    // `graded` runs after a stored review of the shown card.
    CardHeader(AppModel& app, ChatModel& chat, std::function<void()> graded, QWidget* parent = nullptr);
    ~CardHeader() override;

    const CardDetail& detail() const;
    QString owner() const;
    Theme::PlayButton* playButton() const { return play_; }
    SelectableText* front() const { return front_; }
    QLabel* back() const { return back_; }
    KindTag* kindTag() const { return kindTag_; }
    LibraryImageView* picture() const { return picture_; }
    const std::vector<ExampleRow*>& examples() const { return examples_; }
    ReviewRow* reviewRow() const { return review_; }

    void togglePlay();

private:
    // Brings the content up to the chat's subject.
    void showSubject();
    // The front, the back with the kind, and the picture.
    QWidget* makeHead(const CardSummary& card);
    void refreshPlay();

    AppModel& app_;
    ChatHold chat_;
    std::function<void()> graded_;
    QString owner_;
    QVBoxLayout* column_ = nullptr;
    std::optional<CardSummary> headCard_;
    QWidget* head_ = nullptr;
    Theme::PlayButton* play_ = nullptr;
    SelectableText* front_ = nullptr;
    QLabel* back_ = nullptr;
    KindTag* kindTag_ = nullptr;
    LibraryImageView* picture_ = nullptr;
    std::vector<ExampleRow*> examples_;
    ReviewRow* review_ = nullptr;
};

} // namespace vesk
