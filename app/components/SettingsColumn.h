#pragma once

#include <QWidget>

class QVBoxLayout;

namespace vesk {

// The column of groups: at most 720 px wide, 32 px inside the pane's edges, centred.
class SettingsColumn final : public QWidget {
    Q_OBJECT
public:
    explicit SettingsColumn(QWidget* parent);
    QWidget* stack() const { return stack_; }
    QVBoxLayout* groups() const { return groups_; }

protected:
    void resizeEvent(QResizeEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();

    QWidget* stack_;
    QVBoxLayout* groups_;
};

} // namespace vesk
