#pragma once

// The update check behind the application menu's "Check for Updates…". The distribution's package manager
// installs and updates the program, so this build has no updater: a check can never start and the command
// stays in the menu, disabled. Another packaging can put an updater behind the same interface.

#include <QAction>
#include <QMenu>
#include <QObject>

namespace vesk {

class Updates final : public QObject {
    Q_OBJECT
public:
    // The one of the process, made on first use.
    static Updates& shared();

    // Whether a check can start now.
    bool canCheck() const { return canCheck_; }
    // Starts a check; nothing without an updater.
    void checkForUpdates();

Q_SIGNALS:
    void canCheckChanged();

private:
    Updates() = default;
    bool canCheck_ = false;
};

// Adds "Check for Updates…" to `menu` right after `about`, enabled while `updates` can check.
QAction* addUpdatesCommand(QMenu& menu, QAction* about, Updates& updates);

} // namespace vesk
