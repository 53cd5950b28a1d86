#include "base/ApiError.h"

namespace vesk::server {

JSONValue ApiError::body() const {
    JSONObject object = extra_;
    object.set("error", code_);
    object.set("detail", detail_);
    return object;
}

} // namespace vesk::server
