#pragma once

// A widget block of a tutor reply: folded, a one-line button with the kind's mark, label and a summary; open,
// the kind's view. One click opens it for good.

#include "components/ComponentContext.h"
#include "harness/ComponentProps.h"

#include <QAbstractButton>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <string_view>

class QLabel;

namespace vesk {

class AppModel;
class ComponentView;
class JSONValue;
class ResolverRefs;

// The folded row: mark, kind label, "·" and the summary on one line, a chevron at the end.
class FoldedRow final : public QAbstractButton {
    Q_OBJECT
public:
    explicit FoldedRow(const ComponentProps& props, QWidget* parent = nullptr);
    void setProps(const ComponentProps& props);

    QLabel* markView() const { return mark_; }
    QLabel* kindLabel() const { return kind_; }
    QLabel* separatorView() const { return separator_; }
    // The summary as shown (references reduced to their words), empty when there is none.
    const QString& summary() const { return summary_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* mark_ = nullptr;
    QLabel* kind_;
    QLabel* separator_;
    QWidget* summaryView_;
    QString summary_;
};

class FoldingComponent final : public QWidget {
    Q_OBJECT
public:
    FoldingComponent(AppModel& app, ComponentProps props, ComponentContext context, std::int64_t tag, bool open,
                     ResolverRefs* refs, QWidget* parent = nullptr);

    // The summary of a folded widget: the first of its JSON keys "title", "target", "text", "original", "say",
    // "ask", "lemma" that holds a string; nothing when none does or the props do not read back as an object.
    static std::optional<QString> summary(const ComponentProps& props);
    // The walk over those keys of a JSON value.
    static std::optional<QString> summary(const JSONValue& value);
    // "exam-task" reads "Exam task".
    static QString kindLabel(std::string_view widgetName);

    bool isOpen() const { return view_ != nullptr; }
    // Folded to open; an open widget never folds again.
    void open();
    // New props of the same kind, for the open view or the folded row.
    void setProps(const ComponentProps& props);

    const ComponentProps& props() const { return props_; }
    std::int64_t tag() const { return tag_; }
    const ComponentContext& context() const { return context_; }
    FoldedRow* foldedRow() const { return row_; }
    ComponentView* view() const { return view_; }

Q_SIGNALS:
    // The view took the folded row's place.
    void opened();

private:
    AppModel& app_;
    ComponentProps props_;
    ComponentContext context_;
    std::int64_t tag_;
    ResolverRefs* refs_;
    FoldedRow* row_ = nullptr;
    ComponentView* view_ = nullptr;
};

} // namespace vesk
