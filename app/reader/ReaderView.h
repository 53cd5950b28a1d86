#pragma once

// The reader pane of one material: a scroll of the path bar and the title row, the passages and the exam
// questions, in a column at most 660 wide centred in the pane. It follows the chat's subject: a changed
// material updates the passages in place and rebuilds what else changed.
//
// A long text is built as it comes near the viewport: passages for the first screen at once, the others when
// they come within a screen of it; until then each stands in as a slot as high as its text is estimated to
// be, the estimate corrected by the passages built, and the scroll held on what is shown while they grow.

#include "state/ChatHold.h"

#include "service/Material.h"

#include <QScrollArea>

#include <map>
#include <string>
#include <vector>

class QVBoxLayout;

namespace vesk {

class AppModel;
class ChatModel;
class MaterialPathBar;
class PassageText;
class QuestionView;
class ReaderHeader;
class ScrollEdgeFade;

class ReaderView final : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int columnWidth = 660;
    // Passage text (UTF-8 bytes) built before the first paint.
    static constexpr qsizetype firstScreen = 8000;

    ReaderView(AppModel& app, ChatModel& chat, QWidget* parent = nullptr);
    ~ReaderView() override;

    const Material& material() const { return material_; }
    ReaderHeader* header() const { return header_; }
    MaterialPathBar* pathBar() const { return path_; }
    QWidget* column() const { return column_; }
    ScrollEdgeFade* fade() const { return fade_; }
    std::vector<PassageText*> passages() const;
    std::vector<QuestionView*> questions() const;
    // Passages near the viewport still wait to be built.
    bool building() const { return nearQueued_ || waitsForPaint_; }
    // Passages not built yet.
    int unbuilt() const { return static_cast<int>(slots_.size()); }
    // A slot's height for a passage of `length` UTF-16 units at `width`.
    int estimatedHeight(qsizetype length, int width) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showMaterial(const Material& material);
    void queueBuild();
    void buildNear();
    // Builds the slots within a screen of the viewport; false when there were none.
    bool buildNearOnce();
    void settleLayout();
    void calibrate();

    AppModel& app_;
    ChatHold chat_; // what the passages, questions and header are built for
    Material material_;
    QWidget* column_;
    QVBoxLayout* stack_;
    QVBoxLayout* top_;
    ScrollEdgeFade* fade_;
    MaterialPathBar* path_ = nullptr;
    ReaderHeader* header_ = nullptr;
    std::map<std::string, PassageText*> passages_;
    std::map<std::string, QWidget*> slots_;
    std::vector<QuestionView*> questions_;
    double charWidth_ = 10;
    double lineHeight_ = 30;
    // Built heights over estimated ones, applied to the slots.
    double scale_ = 1;
    bool calibrated_ = false;
    bool nearQueued_ = false;
    bool waitsForPaint_ = false;
    bool inBuild_ = false;
};

} // namespace vesk
