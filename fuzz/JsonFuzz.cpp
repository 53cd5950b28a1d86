// The JSON reader and writer: whatever reads, writes; what is written reads back equal and writes the same.

#include "FuzzTarget.h"

#include "service/Coding.h"
#include "service/JSONValue.h"

using namespace vesk;

namespace {

JSONValue reread(const std::string& written, std::string_view input) {
    try {
        return JSONValue::parse(written);
    } catch (const DecodingError& error) {
        fuzz::fail("written text does not read: " + std::string(error.what()) +
                   "\nread: " + std::string(input) + "\nwritten: " + written);
    }
}

void roundTrip(const JSONValue& value, const JSONValue::WriteOptions& options, std::string_view input) {
    std::string written;
    try {
        written = value.write(options);
    } catch (const EncodingError& error) {
        fuzz::fail("a value that read does not write: " + std::string(error.what()));
    }
    JSONValue again = reread(written, input);
    if (!(again == value))
        fuzz::fail("read, write, read differs\nwritten: " + written);
    if (again.write(options) != written)
        fuzz::fail("writing is not stable\nfirst: " + written + "\nsecond: " + again.write(options));
}

} // namespace

VESK_FUZZ_TARGET(json) {
    JSONValue value;
    try {
        value = JSONValue::parse(input);
    } catch (const DecodingError&) {
        return;
    }
    roundTrip(value, {.escapeSlashes = true}, input);
    roundTrip(value, {.escapeSlashes = false}, input);
    if (value.hash() != reread(value.write(), input).hash())
        fuzz::fail("equal values hash differently");
}
