#pragma once

// The input row under a chat's transcript: the quoted selections waiting to go with the next question as
// removable chips, a growing text field bound to the chat's draft, and the round send button. Return
// sends, Shift+Return breaks the line. Everything it shows belongs to the chat.

#include "state/ChatHold.h"

#include <QAbstractButton>
#include <QPlainTextEdit>
#include <QTextDocument>
#include <QWidget>

#include <map>

class QLabel;

namespace vesk {

class ChatModel;
class FlowLayout;
struct ContextBubble;

// The text field: 2 to 6 lines high, then it scrolls.
class ComposerField final : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int insetHeight = 4;

    explicit ComposerField(QWidget* parent = nullptr);

    // One line of the field's font.
    double lineHeight() const;
    // The field's height for its text at `width`.
    int heightFor(int width);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    void sendRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    double measure(int width);
    void fitHeight();

    // A private document that measures the text's height per width; dropped when the text changes.
    QTextDocument measuring_;
    QString measuredText_;
    std::map<int, double> heights_;
};

class Composer final : public QWidget {
    Q_OBJECT
public:
    static constexpr int chipLimit = 48;

    explicit Composer(ChatModel& chat, QWidget* parent = nullptr);

    ComposerField* field() const { return field_; }
    QAbstractButton* sendButton() const { return send_; }
    // The chips' row; hidden while the chat has no bubbles.
    QWidget* chips() const { return chips_; }
    QList<QLabel*> chipLabels() const;
    bool canSend() const;

    // The chip's text: line feeds as blanks, cut to 47 grapheme clusters and "…" beyond 48.
    static QString chipText(const QString& text);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void showDraft();
    void showBubbles();
    void showSendable();
    void serveFocus();

    ChatHold chat_;
    ComposerField* field_;
    QAbstractButton* send_;
    QWidget* chips_;
    FlowLayout* flow_;
    int lastFocus_;
};

} // namespace vesk
