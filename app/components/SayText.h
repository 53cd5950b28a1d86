#pragma once

// Target-language text a learner can play, see spoken word by word, and select to ask about. It may hold card
// references; `marks` are highlighted in order of appearance.

#include "Theme.h"
#include "components/ComponentContext.h"
#include "text/AttributedText.h"

#include <QStringList>
#include <QWidget>

namespace vesk {

class AppModel;
class RefResolver;
class ResolverRefs;
class SelectableText;

class SayText final : public QWidget {
    Q_OBJECT
public:
    struct Style {
        double size = 17;
        QColor color = Theme::nsInk();
        QStringList marks;
        QColor markColor = Theme::nsHighlightSoft();
        // A small play button beside the text, shown while hovered or playing; it keeps its room.
        bool hoverPlay = false;
        bool wraps = true;
        float rate = 1;
    };

    SayText(AppModel& app, ComponentContext context, ResolverRefs* refs, QString say, const QString& slot,
            Style style, QWidget* parent = nullptr);
    ~SayText() override;

    // The attributed form: the reading font, line spacing 6, references, then each mark at its first place
    // after the previous mark found.
    static AttributedText attributed(const QString& say, const Style& style, const RefResolver* resolver);

    // Draws the references again where they resolve otherwise now (a changed bag or subject).
    void refreshRefs();

    const QString& slotKey() const { return slotKey_; }
    SelectableText* text() const { return text_; }
    Theme::PlayButton* playButton() const { return play_; }
    bool hovering() const { return hovering_; }

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void refreshPlay();

    AppModel& app_;
    ComponentContext context_;
    QString say_;
    QString slotKey_;
    Style style_;
    ResolverRefs* refs_;
    SelectableText* text_;
    Theme::PlayButton* play_ = nullptr;
    bool hovering_ = false;
};

} // namespace vesk
