#pragma once

// A small label on a soft fill; its text may hold card references.

#include <QWidget>

namespace vesk {

class SelectableText;
class SelectionPresenter;
class ResolverRefs;

class Chip final : public QWidget {
    Q_OBJECT
public:
    Chip(SelectionPresenter& presenter, const QString& text, ResolverRefs* refs, QWidget* parent = nullptr);
    SelectableText* label() const { return label_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SelectableText* label_;
};

} // namespace vesk
