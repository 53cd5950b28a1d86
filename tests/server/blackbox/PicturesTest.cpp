// Picture nominations, the drawing worker and the PNG files, over HTTP.

#include "Scenario.h"

#include <chrono>
#include <thread>

namespace vesk::test {
namespace {

const char* const nomination =
    R"({"title":"Het huis","concept":"huis","lang":"nl","prompt":"A small red house with a garden and a tree"})";

// Polls the picture until it leaves "drawing" (generous for a loaded machine).
JSONValue waitUntilDrawn(const Api& api, const std::string& id) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (true) {
        auto image = api.get("images/" + id).json();
        if (text(image, "status") != "drawing" || std::chrono::steady_clock::now() > deadline)
            return image;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::uint32_t bigEndian(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
        value = value * 256 + static_cast<unsigned char>(bytes[at + i]);
    return value;
}

TEST(Pictures, NominatedDrawnAndServedToItsAccountOnly) {
    TempDir dir;
    LocalService server(serverProgram, dir, {"--draw-delay-ms", "200"});
    Api ada(server, signIn(server, "Ada")), bo(server, signIn(server, "Bo"));

    auto unmet = ada.post("images", R"({"title":"","concept":"huis","lang":"nl","prompt":"short"})");
    ASSERT_EQ(unmet.status, 200) << unmet.body;
    EXPECT_EQ(text(unmet.json(), "is"), "unmet");
    ASSERT_EQ(count(unmet.json(), "unmet"), 2u);
    EXPECT_EQ(text(unmet.json(), "unmet.0.id"), "title");
    EXPECT_EQ(text(unmet.json(), "unmet.1.id"), "prompt");
    EXPECT_FALSE(text(unmet.json(), "unmet.1.fix").empty());
    EXPECT_EQ(count(ada.get("images").json(), "images"), 0u);
    EXPECT_EQ(integer(ada.get("account").json(), "images_nominated"), 0);

    auto accepted = ada.post("images", nomination).json();
    EXPECT_EQ(text(accepted, "is"), "accepted");
    std::string id = text(accepted, "image.id");
    ASSERT_EQ(id.size(), 28u);
    EXPECT_EQ(id.substr(0, 2), "i_");
    EXPECT_EQ(id.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ", 2), std::string::npos);
    EXPECT_EQ(text(accepted, "image.status"), "drawing");
    EXPECT_EQ(at(accepted, "image.url"), JSONValue());
    EXPECT_EQ(at(accepted, "image.topics"), json(R"(["small","house","garden","tree"])"));

    auto ready = waitUntilDrawn(ada, id);
    ASSERT_EQ(text(ready, "status"), "ready");
    EXPECT_EQ(integer(ready, "width"), 512);
    EXPECT_EQ(integer(ready, "height"), 512);
    std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
    EXPECT_EQ(text(ready, "url"), origin + "/api/files/images/" + id + ".png");

    std::string path = "/api/files/images/" + id + ".png";
    auto png = ada.send("GET", path, {}, {});
    ASSERT_EQ(png.status, 200);
    EXPECT_EQ(png.header("Content-Type"), "image/png");
    ASSERT_GT(png.body.size(), 24u);
    EXPECT_EQ(png.body.substr(0, 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(png.body.substr(12, 4), "IHDR");
    EXPECT_EQ(bigEndian(png.body, 16), 512u);
    EXPECT_EQ(bigEndian(png.body, 20), 512u);
    EXPECT_EQ(Api(server).send("GET", path, {}, {}).status, 401);
    EXPECT_EQ(bo.send("GET", path, {}, {}).status, 404);
    EXPECT_EQ(bo.get("images/" + id).status, 404);

    // The same concept in the same language is the same picture.
    auto existing = ada.post(
        "images",
        R"({"title":"Een huis","concept":" HUIS ","lang":"NL","prompt":"Another house drawn in pencil"})");
    EXPECT_EQ(text(existing.json(), "is"), "existing");
    EXPECT_EQ(text(existing.json(), "image.id"), id);
    EXPECT_EQ(text(bo.post("images", nomination).json(), "is"), "accepted");

    auto found = ada.get("images?q=Huis&lang=nl").json();
    ASSERT_EQ(count(found, "images"), 1u);
    EXPECT_EQ(text(found, "images.0.id"), id);
    EXPECT_EQ(count(ada.get("images?q=garden").json(), "images"), 1u);
    EXPECT_EQ(count(ada.get("images?lang=de").json(), "images"), 0u);
    EXPECT_EQ(count(ada.get("images?q=boom").json(), "images"), 0u);
    EXPECT_EQ(integer(ada.get("account").json(), "images_nominated"), 1);

    // A picture of the account can now be set on a material.
    Material material = postMaterial(ada, R"(["Een huis."])");
    EXPECT_EQ(ada.patch("materials/" + material.id, R"({"image":")" + id + R"("})").status, 200);
    EXPECT_EQ(bo.post("images", R"({"title":3})").status, 400);
}

TEST(Pictures, DrawingGoesOnAfterARestart) {
    TempDir dir;
    std::string token, id;
    {
        LocalService server(serverProgram, dir, {"--draw-delay-ms", "1500"});
        token = signIn(server, "Ada");
        id = text(Api(server, token).post("images", nomination).json(), "image.id");
        EXPECT_EQ(server.stop(), 0);
    }
    LocalService server(serverProgram, dir, {"--draw-delay-ms", "1500"});
    Api ada(server, token);
    EXPECT_EQ(text(waitUntilDrawn(ada, id), "status"), "ready");
    EXPECT_EQ(ada.send("GET", "/api/files/images/" + id + ".png", {}, {}).status, 200);
}

} // namespace
} // namespace vesk::test
