#pragma once
// Word order: a sentence's named parts in a wrapping row of boxes (the verb part set apart, unfilled parts
// dashed), then the whole sentence with its meaning.

#include "components/ComponentContext.h"
#include "harness/props/SentenceFrame.h"

#include <QWidget>

namespace vesk::frame {

// Filled: the words hold more than spaces and tabs (a line break counts as content).
bool filled(const SentenceFrame::Slot& slot);

} // namespace vesk::frame

namespace vesk {

class AppModel;
class ResolverRefs;

class SentenceFrameView final : public QWidget {
    Q_OBJECT

public:
    SentenceFrameView(AppModel& app, const SentenceFrame& props, const ComponentContext& context,
                      ResolverRefs* refs, QWidget* parent = nullptr);

    // The box of the part at `index` ("slot" + index), or nullptr.
    QWidget* slotBox(int index) const;
};

} // namespace vesk
