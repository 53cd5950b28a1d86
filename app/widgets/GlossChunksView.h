#pragma once
// A glossed text cut into chunks: one tile per chunk with every word over its gloss, the chunk's meaning and
// picture; the translation above, the linked lemmas below. A click reads a chunk aloud, a double click pins it.

#include "Clock.h"
#include "components/ComponentContext.h"
#include "harness/props/GlossChunks.h"
#include "text/AttributedText.h"

#include <QColor>
#include <QString>
#include <QStringList>
#include <QVariantAnimation>
#include <QWidget>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vesk {

struct GlossWord {
    QString word;
    // What follows the word in the text up to the next letter, digit or blank.
    QString punctuation;
    QString gloss;
    std::optional<QString> link;
    bool operator==(const GlossWord&) const = default;
};

struct GlossChunk {
    std::vector<GlossWord> words;
    std::optional<QString> means;
    // Read aloud, and pinned when the chunk has no range.
    QString say;
    // Where the chunk stands in the source, when every word was found there in order.
    std::optional<TextRange> range;
    std::optional<QString> image;
};

namespace gloss {

// The display chunks of `props`, located in `source` (UTF-16 offsets).
std::vector<GlossChunk> buildChunks(const GlossChunks& props, const QString& source);
// Natural order ignoring case: digit runs compare by value, so "2" < "10".
bool naturalLess(const QString& a, const QString& b);
QStringList sortedLinkKeys(const GlossChunks& props);
// The palette colour of a link key: its place among the sorted keys mod 3; the first colour when absent.
QColor linkColor(const QStringList& sortedKeys, const QString& key);

} // namespace gloss

class AppModel;
class ResolverRefs;
class GlossChunksView;
class SelectableText;

// One chunk's tile: words over glosses, the meaning under a dashed line; lit while its slot speaks.
class GlossTile final : public QWidget {
    Q_OBJECT

public:
    GlossTile(GlossChunksView& view, int index, const GlossChunk& chunk, const QStringList& linkKeys,
              ResolverRefs* refs, QWidget* parent = nullptr);

    bool playing() const;
    // Follows the player: the playing dot runs only while the tile plays.
    void refreshPlaying();
    // The scale the pulse animation stands at (1 at rest).
    double scale() const { return scale_; }
    void setScale(double scale);
    // The playing dot's animation, and where it stands between off (0) and on (1).
    QVariantAnimation& dot() { return dot_; }
    double dotPhase() const;
    static constexpr std::chrono::milliseconds dotChange{550};
    // The meaning as drawn, when the chunk has one.
    SelectableText* means() const { return means_; }
    // The link badges, one per linked word, with the word's line they lie over.
    const std::vector<std::pair<QWidget*, QWidget*>>& badges() const { return badges_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    // Space and Enter play the chunk, as a click does.
    void keyPressEvent(QKeyEvent* event) override;

private:
    void placeBadge(QWidget* line, QWidget* mark);

    GlossChunksView& view_;
    int index_;
    double scale_ = 1;
    SelectableText* means_ = nullptr;
    std::vector<std::pair<QWidget*, QWidget*>> badges_;
    QVariantAnimation dot_;
};

class GlossChunksView final : public QWidget {
    Q_OBJECT

public:
    using Pin = std::function<void(const QString& text, std::optional<TextRange> range)>;

    // Without a context the view draws no shell (the selection preview).
    GlossChunksView(AppModel& app, GlossChunks props, QString owner, QString source, Pin pin,
                    std::optional<ComponentContext> context, ResolverRefs* refs, QWidget* parent = nullptr);
    ~GlossChunksView() override;

    // The "gloss-chunks" widget of a reply: tiles spoken under "<owner>:chunk:<i>", a double click adds the
    // chunk as a context bubble anchored to the message.
    static GlossChunksView* forWidget(AppModel& app, const GlossChunks& props, const ComponentContext& context,
                                      ResolverRefs* refs, QWidget* parent = nullptr);

    QString slotKey(int index) const { return owner_ + QLatin1Char(':') + QString::number(index); }
    const std::vector<GlossChunk>& chunks() const { return chunks_; }
    const std::vector<GlossTile*>& tiles() const { return tiles_; }
    std::optional<int> pulsed() const { return pulsed_; }
    bool pins() const { return static_cast<bool>(pin_); }
    AppModel& app() const { return app_; }

    // A single click: waits out the double-click interval when a double click would pin.
    void clicked(int index);
    void doubleClicked(int index);
    // Stops the tile's slot when it speaks, else plays the chunk.
    void playChunk(int index);
    void pinChunk(int index);

    // How long a pulse stays before it fades back.
    static constexpr Clock::Duration pulseHold{380};

private:
    void setPulsed(std::optional<int> index);

    AppModel& app_;
    GlossChunks props_;
    QString owner_;
    QString source_;
    Pin pin_;
    std::vector<GlossChunk> chunks_;
    std::vector<GlossTile*> tiles_;
    std::optional<int> pulsed_;
    std::unique_ptr<ClockTimer> pendingClick_;
    std::unique_ptr<ClockTimer> pulseReset_;
};

} // namespace vesk
