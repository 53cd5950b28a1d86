#pragma once

// The tutor's side of the API: chats and turns, cards and reviews, speech, pictures, generated files and
// the model gateway.

#include "http/Router.h"

namespace vesk::server {

void addTutorRoutes(Router& router);

} // namespace vesk::server
