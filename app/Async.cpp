#include "Async.h"

namespace vesk::async {

QThreadPool& pool() {
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool();
        made->setMaxThreadCount(8);
        made->setExpiryTimeout(30000);
        return made;
    }();
    return *pool;
}

} // namespace vesk::async
