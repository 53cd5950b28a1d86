#pragma once

// The notice toast: the app's notice centred 24 px above the window's bottom edge, over whatever the
// window shows. It takes no input.

#include <QLabel>
#include <QWidget>

#include <optional>

namespace vesk {

class Toast final : public QWidget {
    Q_OBJECT
public:
    explicit Toast(QWidget* parent);

    void setText(const std::optional<QString>& text);
    QString text() const { return label_->text(); }
    // Places the toast over its parent.
    void place();

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLabel* label_;
};

} // namespace vesk
