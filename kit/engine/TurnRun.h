#pragma once

// The state of one tutor turn while the model writes its reply: the reply's parts as they complete, the
// widgets shown so far, the tool calls and their pictures. The provider's callbacks, the server-tool tasks
// and the turn driver reach it from their own threads; one mutex guards every field, and `emit` is called
// under it, so events leave in the order of the changes that caused them. No lock is held across a service
// call or while waiting for a picture.
//
// Make it with std::make_shared: tool tasks keep the turn alive by shared ownership until they end.

#include "engine/TurnUpdate.h"
#include "harness/ChatSubject.h"
#include "harness/Harness.h"
#include "models/ToolTask.h"
#include "service/JSONValue.h"
#include "service/Message.h"
#include "service/VeskAPI.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vesk {

class TurnRun : public std::enable_shared_from_this<TurnRun> {
public:
    using Emit = std::function<void(TurnUpdate)>;

    // A server-tool input the tool rejects, or a refusal of the service: goes back to the model as an
    // error result and never ends the turn.
    class ToolInputError : public std::exception {
    public:
        explicit ToolInputError(std::string message) : message(std::move(message)) {}
        const char* what() const noexcept override { return message.c_str(); }

        std::string message;
    };

    // `tools` are those offered in this chat; `stop` is the turn's own, and stops every tool task too.
    TurnRun(std::shared_ptr<const VeskAPI> api, std::shared_ptr<const Harness> harness, ChatSubject subject,
            std::vector<ToolSpec> tools, std::string tutorID, Emit emit, std::stop_token stop = {});

    std::string ask() const;
    void setAsk(std::string ask);

    // The content to store: the ask and the parts so far, picture names brought up to date.
    TurnContent finalContent() const;

    // The provider's three callbacks.
    void appendText(const std::string& delta);
    void toolStarted(const std::string& name);
    // Settles widget calls and refusals before it returns; server tools run in the returned task.
    ToolTask startCall(const std::string& name, const JSONValue& input);

    // Feeds a cached reply: text and widgets are shown again, card operations applied again, other parts
    // kept as stored. Throws the error of a call it waits for.
    void replay(std::string ask, const std::vector<ReplyPart>& parts, std::stop_token stop = {});

    void closeTag(const std::string& name);

    // Records the picture of a concept and shows again the widgets that can now use it.
    void attachPicture(const std::string& conceptName, const std::string& imageID);
    // Waits for the nominations of the pictures the input names; gives the input with names replaced by
    // image ids or removed, and a note for each picture that did not come.
    std::pair<JSONValue, std::vector<std::string>> awaitPictures(const JSONValue& input,
                                                                 std::stop_token stop);
    ReplyPart finishPictures(const ReplyPart& part) const;

    // One server-tool call: its part is appended when it ends. Throws the errors that end the call.
    ToolResult runCall(const std::string& name, const JSONValue& input, std::stop_token stop);
    JSONValue runServerTool(const std::string& name, const JSONValue& input, std::stop_token stop);

    // What tests look at.
    int openCount(const std::string& name) const;
    std::int64_t shown() const;
    std::int64_t drawn() const;
    std::int64_t nominating() const;

    // Picture fields: members named "image" holding a string that is no image id.
    static std::string lowercased(std::string_view text);
    static std::string pictureKey(std::string_view name);
    static std::vector<std::string> pictureNames(const JSONValue& value);
    static JSONValue dropPictureNames(const JSONValue& value, bool dropItems);

private:
    // Ends when a nomination call has ended, with or without a picture; never fails.
    class Settled {
    public:
        void set();
        void wait(std::stop_token stop);

    private:
        std::mutex mutex_;
        std::condition_variable_any changed_;
        bool done_ = false;
    };

    struct WidgetEntry {
        std::size_t part = 0;
        std::int64_t index = 0;
    };

    // Helpers named ...Locked expect the mutex held.
    void appendTextLocked(const std::string& delta);
    void toolStartedLocked(const std::string& name);
    void closeTagLocked(const std::string& name);
    ToolResult showWidgetLocked(const std::string& toolName, const std::string& widget,
                                const JSONValue& input);
    ToolResult failCallLocked(const std::string& toolName, const JSONValue& input,
                              const std::string& message);
    std::string nextPartID() const;
    JSONValue substitutePicturesLocked(const JSONValue& value) const;
    ReplyPart finishPicturesLocked(const ReplyPart& part) const;
    ToolTask startCallLocked(const std::string& name, const JSONValue& input);
    ToolTask runInTask(std::string name, JSONValue input, std::shared_ptr<Settled> settled);

    JSONValue describeMaterial(const JSONValue& input, std::stop_token stop);
    JSONValue readMaterial(const JSONValue& input, std::stop_token stop);
    JSONValue searchBag(const JSONValue& input, std::stop_token stop);
    JSONValue findImages(const JSONValue& input, std::stop_token stop);
    JSONValue nominateImage(const JSONValue& input, std::stop_token stop);
    JSONValue suggestCards(const JSONValue& input, std::stop_token stop);

    const std::shared_ptr<const VeskAPI> api_;
    const std::shared_ptr<const Harness> harness_;
    const ChatSubject subject_;
    const std::vector<ToolSpec> tools_;
    const std::string tutorID_;
    const Emit emit_;
    const std::stop_token stop_;

    mutable std::mutex mutex_;
    std::string ask_;
    std::vector<ReplyPart> parts_;
    std::int64_t shown_ = 0;
    std::vector<WidgetEntry> widgets_;
    std::map<std::string, int> open_;
    std::map<std::string, int> nominations_;
    std::int64_t drawn_ = 0;
    std::int64_t nominating_ = 0;
    std::map<std::string, std::string> pictures_;
    std::map<std::string, std::shared_ptr<Settled>> nominated_;
};

} // namespace vesk
