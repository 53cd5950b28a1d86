#include "routes/Service.h"

#include "routes/Auth.h"
#include "routes/TutorRoutes.h"

namespace vesk::server {

Router makeRouter() {
    Router router;
    addAuthRoutes(router);
    addAccountRoutes(router);
    addProfileRoutes(router);
    addMaterialRoutes(router);
    addPlaceRoutes(router);
    addTutorRoutes(router);
    return router;
}

} // namespace vesk::server
