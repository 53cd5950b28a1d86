#pragma once

// The material tab with its chat beside the text: the reader at 40 % of the width (at least 420, at most
// the width less 380), a 1 px rule, and the chat in the rest. Detached, the reader takes everything and the
// rule and chat are left out. Items in order: reader, rule, chat.

#include <QLayout>

#include <vector>

namespace vesk {

class AttachedLayout final : public QLayout {
public:
    static constexpr int minimumWidth = 800;

    struct Widths {
        int reader = 0;
        int chat = 0;
        bool operator==(const Widths&) const = default;
    };
    // R = max(min(W − 380, round(0.4 W)), 420), halves rounded away from zero; the chat gets W − R − 1.
    static Widths widths(int width);

    explicit AttachedLayout(QWidget* parent = nullptr);
    ~AttachedLayout() override;

    void setAttached(bool attached);
    bool attached() const { return attached_; }

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal | Qt::Vertical; }
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    bool attached_ = true;
    std::vector<QLayoutItem*> items_;
};

} // namespace vesk
