#pragma once

// The tag of a card's kind: the kind's name in its tint, on the tint's soft fill.

#include <QWidget>

class QPainter;

namespace vesk {

class KindTag final : public QWidget {
    Q_OBJECT
public:
    explicit KindTag(QString kind, QWidget* parent = nullptr);

    const QString& kind() const { return kind_; }
    QSize sizeHint() const override;
    // The tag's look, for views that paint rows themselves.
    static QSize sizeFor(const QString& kind);
    static void paint(QPainter& painter, const QRect& rect, const QString& kind);
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString kind_;
};

} // namespace vesk
