#pragma once

// How the engine turns records into JSON values and back: the value is written as the default JSON writer
// would write it and read back. Errors pass through unchanged, so that a decoding error keeps its path for
// describeDecodingError.

#include "service/Coding.h"
#include "service/JSONValue.h"

namespace vesk {

// The JSON value of a record; throws EncodingError when it holds a number JSON cannot carry.
template <class T> JSONValue encodeValue(const T& record) {
    JSONValue value = toJSON(record);
    coding::checkWritable(value);
    return value;
}

// A record read from a model's JSON value (a tool input, a forced call's result, a stored tool result);
// throws EncodingError or DecodingError.
template <class T> T decodeValue(const JSONValue& value) {
    return decode<T>(value);
}

} // namespace vesk
