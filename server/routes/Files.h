#pragma once

// Generated files (speech and pictures), served only to the account they were made for. The path on
// disk is built from the checked name alone.

#include "http/Router.h"

namespace vesk::server {

void addFileRoutes(Router& router);

} // namespace vesk::server
