#pragma once

// The compact list of the learner's materials in the chat panel: loaded once when it first comes on
// screen (no cache, no retry), the panel's material marked, a click handing the material's id on.

#include "Async.h"

#include "service/Material.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QProgressBar;
class QScrollArea;

namespace vesk {

class AppModel;

// One material: its source application's icon, its title and the line under it.
class MaterialRow final : public QAbstractButton {
    Q_OBJECT
public:
    MaterialRow(const MaterialSummary& material, bool current, QWidget* parent = nullptr);

    const QString& id() const { return id_; }
    bool current() const { return current_; }
    QLabel* titleLabel() const { return title_; }
    // Nothing when the row has no second line.
    QLabel* detailLabel() const { return detail_; }

    // The source, else the path joined with " › ", else nothing.
    static std::optional<QString> detail(const MaterialSummary& material);

protected:
    void paintEvent(QPaintEvent*) override;
    QSize sizeHint() const override;

private:
    QString id_;
    bool current_;
    QLabel* title_;
    QLabel* detail_ = nullptr;
};

class MaterialsList final : public QWidget {
    Q_OBJECT
public:
    MaterialsList(AppModel& app, std::optional<QString> current, std::function<void(QString)> pick,
                  QWidget* parent = nullptr);

    const std::optional<std::vector<MaterialSummary>>& materials() const { return materials_; }
    const std::optional<QString>& failure() const { return failure_; }
    std::vector<MaterialRow*> rows() const;
    QLabel* failureLabel() const { return failureLabel_; }
    QProgressBar* progress() const { return progress_; }

Q_SIGNALS:
    // After the library's materials or the failure arrived.
    void loaded();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void load();
    void showMaterials();

    AppModel& app_;
    std::optional<QString> current_;
    std::function<void(QString)> pick_;
    std::optional<std::vector<MaterialSummary>> materials_;
    std::optional<QString> failure_;
    bool started_ = false;
    RequestSlot request_;
    QScrollArea* scroll_ = nullptr;
    QLabel* failureLabel_ = nullptr;
    QProgressBar* progress_ = nullptr;
};

} // namespace vesk
