#include "shell/AppRoot.h"

#include "capture/FnTap.h"
#include "chat/ChatWindow.h"
#include "components/FocusOrder.h"
#include "overlay/Overlay.h"
#include "overlay/Pill.h"
#include "places/Places.h"
#include "state/AppModel.h"

namespace vesk {

AppRoot::AppRoot(AppModel& app, QObject* parent)
    : QObject(parent), app_(app), chats_(std::make_unique<ChatWindow>(app)),
      places_(std::make_unique<Places>(app.api(), app.clock())),
      fn_(std::make_unique<FnTap>(app.clock(), FnTap::keyFromDefaults(app.defaults()),
                                  [this] { overlay().captureSelection(); })) {
    watchFocus();
    app_.setChatPresenter(chats_.get());
    connect(places_.get(), &Places::arrived, this,
            [this](const PlaceEvent& event) { overlay().handlePlace(event); });
    connect(&app_, &AppModel::started, this, &AppRoot::start);
    connect(&app_, &AppModel::signedOut, this, &AppRoot::signedOut);
}

AppRoot::~AppRoot() {
    app_.setChatPresenter(nullptr);
    overlay_.reset();
    fn_.reset();
    places_.reset();
}

Overlay& AppRoot::overlay() {
    if (!overlay_)
        overlay_ = std::make_unique<Overlay>(app_, *chats_, *places_, *fn_);
    return *overlay_;
}

void AppRoot::start() {
    // The notice is made first: a session the tap cannot listen to says so as the tap starts.
    FnNotice& notice = overlay().fnNotice();
    fn_->start();
    notice.show();
    places_->start();
}

void AppRoot::signedOut() {
    fn_->stop();
    places_->stop();
    if (overlay_) {
        overlay_->setNewPlace(false);
        if (Pill* pill = overlay_->pill(); pill && pill->panel())
            pill->panel()->hide();
        overlay_->fnNotice().hide();
    }
    chats_->close();
}

} // namespace vesk
