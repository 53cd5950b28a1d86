#pragma once

// The whole API: every feature's routes in one router.

#include "http/Router.h"

namespace vesk::server {

void addProfileRoutes(Router& router);  // profile, settings (Profile.cpp)
void addMaterialRoutes(Router& router); // materials and their sentences (Materials.cpp)
void addPlaceRoutes(Router& router);    // places resolve and capture (Places.cpp)
void addAccountRoutes(Router& router);  // account usage (Account.cpp)

Router makeRouter();

} // namespace vesk::server
