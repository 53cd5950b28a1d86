#pragma once

// The reader pane of one material: a scroll of the path bar and the title row, the passages and the exam
// questions, in a column at most 660 wide centred in the pane. It follows the chat's subject: a changed
// material updates the passages in place and rebuilds what else changed.
//
// A long text is built in steps: passages for the first screen at once, the rest after the first paint, a
// batch per turn of the event loop, and the questions once every passage stands.

#include "service/Material.h"

#include <QPointer>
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
    // Passage text (UTF-8 bytes) built before the first paint, and in each later batch.
    static constexpr qsizetype firstScreen = 8000;
    static constexpr qsizetype batch = 8000;

    ReaderView(AppModel& app, ChatModel& chat, QWidget* parent = nullptr);

    const Material& material() const { return material_; }
    ReaderHeader* header() const { return header_; }
    MaterialPathBar* pathBar() const { return path_; }
    QWidget* column() const { return column_; }
    ScrollEdgeFade* fade() const { return fade_; }
    std::vector<PassageText*> passages() const;
    std::vector<QuestionView*> questions() const;
    // Passages or questions still wait to be built.
    bool building() const { return limit_ >= 0; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showMaterial(const Material& material);
    void buildMore();

    AppModel& app_;
    QPointer<ChatModel> chat_;
    Material material_;
    QWidget* column_;
    QVBoxLayout* stack_;
    QVBoxLayout* top_;
    ScrollEdgeFade* fade_;
    MaterialPathBar* path_ = nullptr;
    ReaderHeader* header_ = nullptr;
    std::map<std::string, PassageText*> passages_;
    std::vector<QuestionView*> questions_;
    // The passage text built so far may reach this; negative once everything is built.
    qsizetype limit_ = firstScreen;
    bool moreQueued_ = false;
};

} // namespace vesk
