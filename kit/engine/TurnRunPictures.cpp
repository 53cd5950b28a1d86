// Pictures in a turn: picture names in tool inputs, the pictures the turn's nominations obtained, and the
// waiting of the tools that need them.

#include "engine/Markup.h"
#include "engine/TurnRun.h"
#include "harness/Wire.h"
#include "platform/Cancelled.h"
#include "platform/Log.h"

#include <fmt/format.h>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <set>

namespace vesk {

namespace {

bool isPictureName(const JSONValue& value) {
    const JSONString* text = value.stringValue();
    return text && !isImageID(*text);
}

void collectPictureNames(const JSONValue& value, std::vector<std::string>& names) {
    if (auto object = value.objectValue()) {
        for (const auto& [key, member] : *object) {
            if (key == "image" && isPictureName(member)) {
                const std::string& name = *member.stringValue();
                if (std::find(names.begin(), names.end(), name) == names.end())
                    names.push_back(name);
            } else {
                collectPictureNames(member, names);
            }
        }
    } else if (auto array = value.arrayValue()) {
        for (const auto& element : *array)
            collectPictureNames(element, names);
    }
}

bool holdsPictureName(const JSONValue& value) {
    const JSONValue* image = value.member("image");
    return image && isPictureName(*image);
}

} // namespace

void TurnRun::Settled::set() {
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    changed_.notify_all();
}

void TurnRun::Settled::wait(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait(lock, stop, [&] { return done_; }))
        throw Cancelled();
}

std::string TurnRun::lowercased(std::string_view text) {
    std::string lowered;
    icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(lowered);
    return lowered;
}

std::string TurnRun::pictureKey(std::string_view name) {
    return lowercased(trimWhitespaceAndNewlines(name));
}

std::vector<std::string> TurnRun::pictureNames(const JSONValue& value) {
    std::vector<std::string> names;
    collectPictureNames(value, names);
    return names;
}

JSONValue TurnRun::dropPictureNames(const JSONValue& value, bool dropItems) {
    if (auto object = value.objectValue()) {
        JSONObject result;
        for (const auto& [key, member] : *object)
            if (!(key == "image" && isPictureName(member)))
                result.set(key, dropPictureNames(member, dropItems));
        return JSONValue(std::move(result));
    }
    if (auto array = value.arrayValue()) {
        JSONValue::Array result;
        for (const auto& element : *array)
            if (!(dropItems && element.isObject() && holdsPictureName(element)))
                result.push_back(dropPictureNames(element, dropItems));
        return JSONValue(std::move(result));
    }
    return value;
}

JSONValue TurnRun::substitutePicturesLocked(const JSONValue& value) const {
    if (auto object = value.objectValue()) {
        JSONObject result;
        for (const auto& [key, member] : *object) {
            if (key == "image" && member.isString()) {
                auto found = pictures_.find(pictureKey(*member.stringValue()));
                result.set(key, found == pictures_.end() ? member : JSONValue(found->second));
            } else {
                result.set(key, substitutePicturesLocked(member));
            }
        }
        return JSONValue(std::move(result));
    }
    if (auto array = value.arrayValue()) {
        JSONValue::Array result;
        result.reserve(array->size());
        for (const auto& element : *array)
            result.push_back(substitutePicturesLocked(element));
        return JSONValue(std::move(result));
    }
    return value;
}

void TurnRun::attachPicture(const std::string& conceptName, const std::string& imageID) {
    std::lock_guard lock(mutex_);
    pictures_[pictureKey(conceptName)] = imageID;
    for (const auto& entry : widgets_) {
        auto& part = std::get<ToolPart>(parts_[entry.part]);
        const ToolSpec* tool = harness_->tool(part.name);
        if (!tool || !tool->widget)
            continue;
        JSONValue input = substitutePicturesLocked(part.input);
        if (input == part.input)
            continue;
        ComponentProps props;
        try {
            props = Wire::decodeWidget(*tool->widget, input);
        } catch (const DecodingError& error) {
            // The widget stays as shown; its stored input keeps the picture's name.
            logWarning("turn", fmt::format("the picture of «{}» does not fit {} #{}: {}", conceptName,
                                           part.name, entry.index, Wire::describeDecodingError(error)));
            continue;
        }
        const bool fold = Wire::foldFlag(input);
        part.input = std::move(input);
        emit_(TurnUpdate::Wire{WireEvent::Tag{entry.index, std::move(props), fold}});
    }
}

std::pair<JSONValue, std::vector<std::string>> TurnRun::awaitPictures(const JSONValue& input,
                                                                      std::stop_token stop) {
    std::vector<std::string> names;
    {
        std::lock_guard lock(mutex_);
        names = pictureNames(substitutePicturesLocked(input));
    }
    std::vector<std::string> notes;
    for (const auto& name : names) {
        const std::string key = pictureKey(name);
        std::set<const Settled*> waited;
        for (;;) {
            std::shared_ptr<Settled> nomination;
            {
                std::lock_guard lock(mutex_);
                auto task = nominated_.find(key);
                if (pictures_.count(key) || task == nominated_.end() || waited.count(task->second.get()))
                    break;
                nomination = task->second;
            }
            // A later nomination of the same picture replaces the task; the loop waits for that one too.
            nomination->wait(stop);
            waited.insert(nomination.get());
        }
        std::lock_guard lock(mutex_);
        if (pictures_.count(key))
            continue;
        if (nominated_.count(key))
            notes.push_back("«" + name + "» got no picture: saved without it; do not send this call again");
        else
            notes.push_back("«" + name + "» names no picture of this turn: saved without it");
    }
    std::lock_guard lock(mutex_);
    return {dropPictureNames(substitutePicturesLocked(input), false), std::move(notes)};
}

ReplyPart TurnRun::finishPictures(const ReplyPart& part) const {
    std::lock_guard lock(mutex_);
    return finishPicturesLocked(part);
}

ReplyPart TurnRun::finishPicturesLocked(const ReplyPart& part) const {
    const ToolPart* tool = std::get_if<ToolPart>(&part);
    if (!tool)
        return part;
    ToolPart finished = *tool;
    finished.input = substitutePicturesLocked(tool->input);
    if (pictureNames(finished.input).empty())
        return finished;
    const ToolSpec* spec = harness_->tool(tool->name);
    if (tool->error == true || !spec || !spec->widget) {
        finished.input = dropPictureNames(finished.input, false);
        return finished;
    }
    for (bool dropItems : {false, true}) {
        JSONValue dropped = dropPictureNames(finished.input, dropItems);
        try {
            Wire::decodeWidget(*spec->widget, dropped);
        } catch (const DecodingError&) {
            continue; // the next, smaller form is tried
        }
        finished.input = std::move(dropped);
        return finished;
    }
    finished.result = JSONValue("its picture was not drawn");
    finished.error = true;
    return finished;
}

} // namespace vesk
