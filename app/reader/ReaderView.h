#pragma once

// The reader pane of one material: a scroll of the path bar and the title row, the passages and the exam
// questions, in a column at most 660 wide centred in the pane. It follows the chat's subject: a changed
// material updates the passages in place and rebuilds what else changed.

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

class ReaderView final : public QScrollArea {
    Q_OBJECT
public:
    static constexpr int columnWidth = 660;

    ReaderView(AppModel& app, ChatModel& chat, QWidget* parent = nullptr);

    const Material& material() const { return material_; }
    ReaderHeader* header() const { return header_; }
    MaterialPathBar* pathBar() const { return path_; }
    QWidget* column() const { return column_; }
    std::vector<PassageText*> passages() const;
    std::vector<QuestionView*> questions() const;

private:
    void showMaterial(const Material& material);

    AppModel& app_;
    QPointer<ChatModel> chat_;
    Material material_;
    QWidget* column_;
    QVBoxLayout* stack_;
    QVBoxLayout* top_;
    MaterialPathBar* path_ = nullptr;
    ReaderHeader* header_ = nullptr;
    std::map<std::string, PassageText*> passages_;
    std::vector<QuestionView*> questions_;
};

} // namespace vesk
