#include "RecordTesting.h"
#include "service/Image.h"

using namespace vesk;
using namespace vesk::testing;

TEST(ImageRecords, FixturesReadAndWriteBack) {
    expectFixtureRoundTrips(
        "image.json",
        {recordCase<Image>("Image"), recordCase<ImageMatches>("ImageMatches"),
         recordCase<ImageNomination>("ImageNomination"), recordCase<NominationResult>("NominationResult"),
         recordCase<NominationAccepted>("NominationAccepted"),
         recordCase<NominationExisting>("NominationExisting"), recordCase<NominationUnmet>("NominationUnmet"),
         recordCase<RuleMiss>("RuleMiss"), recordCase<SpeechRequest>("SpeechRequest"),
         recordCase<SpeechResponse>("SpeechResponse"), recordCase<SpokenWord>("SpokenWord"),
         recordCase<Settings>("Settings")});
}

TEST(ImageRecords, CasesAndValues) {
    const std::string image =
        R"({"id":"i","title":"t","concept":"c","lang":"nl","topics":[],"status":"ready"})";
    auto existing = decodeJSON<NominationResult>(R"({"is":"existing","image":)" + image + "}");
    ASSERT_TRUE(std::holds_alternative<NominationExisting>(existing));
    EXPECT_EQ(std::get<NominationExisting>(existing).image.status, Image::Status::ready);
    EXPECT_FALSE(std::get<NominationExisting>(existing).image.url);
    EXPECT_EQ(encodeJSON(std::get<NominationExisting>(existing).image),
              R"({"concept":"c","id":"i","lang":"nl","status":"ready","title":"t","topics":[]})");
    EXPECT_NE(NominationResult(NominationAccepted{}), NominationResult(NominationExisting{}));

    EXPECT_EQ(encodeJSON(NominationUnmet{}), R"({"is":"unmet","unmet":[]})");
    EXPECT_EQ(encodeJSON(Settings{}), R"({"ignore":[]})");

    auto word = decodeJSON<SpokenWord>(R"({"start":3,"end":6,"t0":0.1,"t1":0.30000000000000004})");
    EXPECT_EQ(word.t0, 0.1);
    EXPECT_EQ(word.t1, 0.30000000000000004);
    EXPECT_EQ(decodeJSON<SpeechResponse>(R"({"audio_url":"a","words":[]})").words.size(), 0u);
}

TEST(ImageRecords, BadBodiesFailWithThePath) {
    const std::string image =
        R"({"id":"i","title":"t","concept":"c","lang":"nl","topics":[],"status":"ready"})";
    expectFailures({
        {readFailure<Image>,
         R"({"id":"i","title":"t","concept":"c","lang":"nl","topics":[],"status":"done"})",
         R"(unknown value "done" at status)"},
        {readFailure<Image>,
         R"({"id":"i","title":"t","concept":"c","lang":"nl","topics":[],"status":"ready","width":10.5})",
         "wrong type at width: expected Int"},
        {readFailure<NominationResult>, R"({"is":"Accepted","image":)" + image + "}",
         "unknown is: Accepted at is"},
        {readFailure<NominationResult>, R"({"is":"unmet","image":)" + image + "}",
         R"(missing "unmet" at the top)"},
        {readFailure<NominationResult>, R"({"is":"unmet","unmet":[{"id":"r","fix":"f"},{"id":"r"}]})",
         R"(missing "fix" at unmet.1)"},
        {readFailure<NominationAccepted>, R"({"is":"existing","image":)" + image + "}",
         "expected accepted at is"},
        {readFailure<NominationExisting>, R"({"is":"unmet","image":)" + image + "}",
         "expected existing at is"},
        {readFailure<NominationUnmet>, R"({"is":"accepted","unmet":[]})", "expected unmet at is"},
        {readFailure<ImageMatches>, R"({"images":[)" + image + R"(,{"id":"i"}]})",
         R"(missing "title" at images.1)"},
        {readFailure<SpeechResponse>, R"({"audioUrl":"a","words":[]})", R"(missing "audio_url" at the top)"},
        {readFailure<SpeechResponse>, R"({"audio_url":"a","words":[{"start":0.5,"end":1,"t0":0,"t1":1}]})",
         "wrong type at words.0.start: expected Int"},
        {readFailure<SpeechResponse>, R"({"audio_url":"a","words":[{"start":0,"end":1,"t0":"0","t1":1}]})",
         "wrong type at words.0.t0: expected Double"},
        {readFailure<Settings>, "{}", R"(missing "ignore" at the top)"},
    });
}
