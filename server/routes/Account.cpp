// Account usage (GET account).

#include "routes/Auth.h"
#include "routes/Service.h"

namespace vesk::server {

namespace {

std::int64_t count(Call& call, const char* sql) {
    auto row = call.db.query(sql, call.account());
    return row.step() ? row.integer(0) : 0;
}

Reply getAccount(Call& call) {
    auto totals =
        call.db.query("SELECT spent, reviews_total, images_total FROM accounts WHERE id = ?", call.account());
    totals.step();
    auto replies = call.db.query("SELECT count FROM monthly_replies WHERE account_id = ? AND month = ?",
                                 call.account(), utcMonth(call.now));
    std::int64_t repliesThisMonth = replies.step() ? replies.integer(0) : 0;
    return Reply::json(JSONObject{
        {"account", accountJSON(call.db, call.account())},
        {"providers", JSONValue::Array{JSONValue("local")}},
        {"replies_this_month", repliesThisMonth},
        {"materials", count(call, "SELECT COUNT(*) FROM materials WHERE account_id = ?")},
        {"cards", count(call, "SELECT COUNT(*) FROM cards WHERE account_id = ?")},
        {"reviews", totals.integer(1)},
        {"images_nominated", totals.integer(2)},
        {"usage", JSONObject{{"spent", totals.integer(0)}, {"allowance", call.service.config.allowance}}},
    });
}

} // namespace

void addAccountRoutes(Router& router) {
    router.add({"GET", "account", Access::bearer, Work::read, apiBodyLimit, getAccount});
}

} // namespace vesk::server
