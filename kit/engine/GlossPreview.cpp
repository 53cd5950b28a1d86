// The gloss preview: one forced call of the harness tool "show_gloss_chunks", no chat and nothing stored.

#include "engine/Engine.h"
#include "engine/Prompt.h"
#include "engine/ValueCoding.h"
#include "harness/Wire.h"
#include "models/ModelFailure.h"

namespace vesk {

GlossChunks Engine::preview(const std::string& selection, const std::string& sentence,
                            const std::vector<std::string>& languages, std::stop_token stop) const {
    const ToolSpec* tool = harness->tool("show_gloss_chunks");
    if (!tool)
        throw ModelFailure("the registry has no show_gloss_chunks");
    const Prompt prompt{*harness, profile};
    ForcedCall call{prompt.previewSystem(), prompt.previewMessage(selection, sentence, languages), *tool,
                    1200};
    JSONValue input = provider->forcedCall(call, stop);
    try {
        return decodeValue<GlossChunks>(input);
    } catch (const std::exception& error) {
        throw ModelFailure("the preview does not match its schema: " + Wire::describeDecodingError(error));
    }
}

} // namespace vesk
