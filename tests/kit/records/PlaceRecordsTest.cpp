#include "RecordTesting.h"
#include "service/Place.h"

using namespace vesk;
using namespace vesk::testing;

TEST(PlaceRecords, FixturesReadAndWriteBack) {
    expectFixtureRoundTrips("place.json", {recordCase<PlaceFacts>("PlaceFacts"),
                                           recordCase<ResolveResponse>("ResolveResponse"),
                                           recordCase<CaptureRequest>("CaptureRequest"),
                                           recordCase<CaptureSelection>("CaptureSelection"),
                                           recordCase<CaptureResponse>("CaptureResponse")});
}

TEST(PlaceRecords, PresenceAndEquality) {
    EXPECT_EQ(encodeJSON(ResolveResponse{"k", std::nullopt}), R"({"key":"k","material_id":null})");
    EXPECT_EQ(decodeJSON<ResolveResponse>(R"({"key":"k","material_id":null})"),
              (ResolveResponse{"k", std::nullopt}));
    EXPECT_EQ(encodeJSON(PlaceFacts{"app", "title"}), R"({"app":"app","title":"title"})");
    EXPECT_EQ(encodeJSON(CaptureSelection{"kat"}), R"({"text":"kat"})");
    EXPECT_EQ(decodeJSON<CaptureRequest>(R"({"app":"a","title":"t","text":"x","via":"ocr"})").via,
              CaptureRequest::Via::ocr);

    // The place tracker posts facts again only when they differ; an empty chat name is a difference.
    PlaceFacts absent{"app", "title"};
    PlaceFacts empty{"app", "title", std::nullopt, std::nullopt, ""};
    EXPECT_NE(absent, empty);
    EXPECT_EQ(absent, (PlaceFacts{"app", "title"}));
    EXPECT_EQ(hashValue(absent), hashValue(PlaceFacts{"app", "title"}));
}

TEST(PlaceRecords, BadBodiesFailWithThePath) {
    expectFailures({
        {readFailure<ResolveResponse>, R"({"key":"k"})", R"(missing "material_id" at the top)"},
        {readFailure<ResolveResponse>, R"({"key":"k","materialId":"m"})",
         R"(missing "material_id" at the top)"},
        {readFailure<ResolveResponse>, R"({"key":"k","material_id":7})",
         "wrong type at material_id: expected String"},
        {readFailure<CaptureRequest>, R"({"app":"a","title":"t","text":"x","via":"OCR"})",
         R"(unknown value "OCR" at via)"},
        {readFailure<CaptureRequest>,
         R"({"app":"a","title":"t","text":"x","via":"ax","selection":{"text":"x","start":"3"}})",
         "wrong type at selection.start: expected Int"},
        {readFailure<CaptureResponse>,
         R"({"material_id":"m","passage_id":"p","anchor":{"in":"message","id":"m","text":"t","say":"s"}})",
         "expected passage at anchor.in"},
        {readFailure<CaptureResponse>, R"({"materialId":"m","passage_id":"p"})",
         R"(missing "material_id" at the top)"},
    });
}
