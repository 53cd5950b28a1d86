#pragma once

// Chats and turns: the learner's message as sent, the tutor's message created streaming and finished
// later, answer verdicts, the reply cache and the bag a turn sees.

#include "http/Router.h"

namespace vesk::server {

void addChatRoutes(Router& router);

} // namespace vesk::server
