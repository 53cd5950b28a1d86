#include "routes/TutorRoutes.h"

#include "gateway/Gateway.h"
#include "pictures/Pictures.h"
#include "routes/Cards.h"
#include "routes/Chats.h"
#include "routes/Files.h"
#include "speech/Speech.h"

namespace vesk::server {

void addTutorRoutes(Router& router) {
    addChatRoutes(router);
    addCardRoutes(router);
    addSpeechRoutes(router);
    addPictureRoutes(router);
    addFileRoutes(router);
    addGatewayRoutes(router);
}

} // namespace vesk::server
