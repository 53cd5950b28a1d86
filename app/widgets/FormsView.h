#pragma once
// A word's lemma and part of speech over the table of its forms, and the tutor's note.

#include "components/ComponentContext.h"
#include "harness/props/Forms.h"

#include <QWidget>

namespace vesk {

class AppModel;
class ResolverRefs;

class FormsView final : public QWidget {
    Q_OBJECT

public:
    FormsView(AppModel& app, const Forms& props, const ComponentContext& context, ResolverRefs* refs,
              QWidget* parent = nullptr);
};

} // namespace vesk
