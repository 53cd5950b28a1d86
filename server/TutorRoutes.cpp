#include "TutorRoutes.h"

#include "Cards.h"
#include "Chats.h"
#include "Files.h"
#include "Gateway.h"
#include "Pictures.h"
#include "Speech.h"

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
