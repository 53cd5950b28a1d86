#pragma once

// The tag of a card's kind: the kind's name in its tint, on the tint's soft fill.

#include <QWidget>

namespace vesk {

class KindTag final : public QWidget {
    Q_OBJECT
public:
    explicit KindTag(QString kind, QWidget* parent = nullptr);

    const QString& kind() const { return kind_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString kind_;
};

} // namespace vesk
