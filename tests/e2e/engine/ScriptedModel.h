#pragma once

// A scripted model server speaking the streamed Anthropic Messages and OpenAI chat protocols, for the
// engine's end-to-end tests and benchmark. It takes the script form of support/ModelServer (the subset of
// text, tool and hang steps, and status/json replies), and renders the streams itself: ModelServer reads
// the request's "stream" member through a pointer into a destroyed temporary, so the engine's requests get
// unstreamed answers there.

#include "service/JSONValue.h"
#include "support/ScriptedServer.h"

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace vesk::test {

class ScriptedModel {
public:
    explicit ScriptedModel(JSONValue script);

    // "http://127.0.0.1:<port>/v1"
    std::string baseURL() const { return http_.url("/v1"); }
    std::vector<RecordedRequest> requests() const { return http_.requests(); }
    JSONValue requestJSON(std::size_t index) const;
    void release() { http_.release(); }

private:
    Reply answer(const RecordedRequest& request);

    JSONValue::Array replies_;
    std::mutex mutex_;
    std::size_t answered_ = 0;
    ScriptedServer http_;
};

// The stream of one scripted reply in the protocol of the request path.
Reply renderStream(const JSONValue& reply, bool openAI);

} // namespace vesk::test
