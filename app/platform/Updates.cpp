#include "platform/Updates.h"

namespace vesk {

Updates& Updates::shared() {
    static Updates* updates = new Updates(); // lives as long as the process
    return *updates;
}

void Updates::checkForUpdates() {}

QAction* addUpdatesCommand(QMenu& menu, QAction* about, Updates& updates) {
    auto* action = new QAction(QStringLiteral("Check for Updates…"), &menu);
    const QList<QAction*> actions = menu.actions();
    const qsizetype at = actions.indexOf(about);
    menu.insertAction(at >= 0 && at + 1 < actions.size() ? actions[at + 1] : nullptr, action);
    action->setEnabled(updates.canCheck());
    QObject::connect(&updates, &Updates::canCheckChanged, action,
                     [action, &updates] { action->setEnabled(updates.canCheck()); });
    QObject::connect(action, &QAction::triggered, &updates, &Updates::checkForUpdates);
    return action;
}

} // namespace vesk
