// The image pre-pass against a fake vision endpoint: the rewritten prompt, the blocks per image,
// the route resolution and the reading of the replies.
#include "models/vision.hpp"

#include <fstream>

#include <gtest/gtest.h>

#include "core/field_limits.hpp"
#include "providers/providers_fixture.hpp"
#include "settings/path_scope.hpp"

namespace vorrel::models_aux {
namespace {

// Pairs a config file with a fake endpoint, so a test can go the whole way from prompt to request,
// or skip the config and call a route directly.
class VisionTest : public providers::fixture::ProvidersDataRootTest {
 protected:
  void SetUp() override {
    ProvidersDataRootTest::SetUp();
    path_scope::reset_for_tests();
    vorrel::testing::FakeServerOptions options;
    // The chat path is listed twice. The first entry asks for the key sk-vis; a request with
    // another key gets the 401 of the last entry. The /r route has a blank output_text, so its
    // reader has to go on to the texts within output, and the /blank route answers with spaces
    // only.
    options.routes = {
        {"routes",
         {{{"method", "POST"},
           {"path", "/v1/chat/completions"},
           {"requestHeaders", {{"authorization", "Bearer sk-vis"}}},
           {"json", {{"choices", {{{"message", {{"content", "  a red button  "}}}}}}}}},
          {{"method", "POST"},
           {"path", "/r/v1/responses"},
           {"json",
            {{"output_text", " "},
             {"output", {{{"content", {{{"text", "one"}}, {{"text", "two"}}}}}}}}}},
          {{"method", "POST"},
           {"path", "/blank/v1/chat/completions"},
           {"json", {{"choices", {{{"message", {{"content", "   "}}}}}}}}},
          {{"method", "POST"},
           {"path", "/v1/chat/completions"},
           {"status", 401},
           {"body", std::string(400, 'e')}}}}};
    server.emplace(options);
  }
  // Writes a file of exactly the given size. Its bytes are no real picture: the tests turn on the
  // name, the size and the encoded content.
  std::filesystem::path image(const std::string& name, std::size_t bytes) {
    auto p = root() / "shots" / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << std::string(bytes, 'x');
    return p;
  }
  // The default model ds is a custom one, which makes the pre-pass run, and slot fills
  // image_description. The vis entry has an empty model on purpose, and the base address ends in a
  // slash that must not be doubled in the request path.
  void write_config(const std::string& slot, const std::string& key = "sk-vis",
                    const std::string& base_suffix = "/v1/") {
    std::filesystem::create_directories(config().parent_path());
    std::ofstream(config())
        << "[models]\ndefault = \"ds\"\nimage_description = \"" << slot
        << "\"\n\n[model.ds]\nmodel = \"deepseek-chat\"\nbase_url = "
           "\"https://ds.example/v1\"\n\n[model.vis]\nmodel = \"\"\nbase_url = \""
        << server->base_url() << base_suffix << "\"\napi_key = \"" << key << "\"\n";
  }
  // Builds a route by hand for the tests that call describe_image_via_provider without any config.
  CustomVisionRoute route(const std::string& suffix, const std::string& backend) {
    return {server->base_url() + suffix, "m", "sk-vis", backend};
  }
  // Started anew in SetUp, so requests() holds only what the running test has sent.
  std::optional<vorrel::testing::FakeServer> server;
};

TEST_F(VisionTest, TextOnlyRouteGetsTheDescriptionInsteadOfTheMention) {
  write_config("vis");
  const auto shot = image("x.png", 10);
  // The blanks around the prompt and the empty line before the mention are there to be tidied
  // away; the expected text has neither.
  auto out = describe_images_for_prompt("  look at this\n\n@" + shot.string() + "\n", {});
  EXPECT_TRUE(out.ran);
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.label, "1 image(s)");
  EXPECT_EQ(out.text,
            "look at this\n[Host vision — image pixels were NOT sent to the main model. "
            "Use the descriptions below; do not claim you cannot see the image. Do NOT "
            "call vision_describe again unless a description block is missing or "
            "failed.]\n<image_description path=\"" +
                shot.string() + "\">\na red button\n</image_description>");
  auto requests = server->requests();
  ASSERT_EQ(requests.size(), 1u);
  auto body = nlohmann::json::parse(requests[0]["body"].get<std::string>());
  // The entry's model is empty, so its id is sent in its place.
  EXPECT_EQ(body["model"], "vis");
  // Ten bytes of x: three groups of three give eHh4 each and the tenth gives eA==. The media type
  // follows the file's extension.
  EXPECT_EQ(body["messages"][0]["content"][1]["image_url"]["url"],
            "data:image/png;base64,eHh4eHh4eHh4eA==");
  // Only model and messages are sent; a further member in the body would fail here.
  EXPECT_EQ(body.size(), 2u);
}

TEST_F(VisionTest, OneImageTooLargeStillDescribesTheOther) {
  write_config("vis");
  // One byte over the limit, 6291457 against 6291456, so the comparison is tested at its edge.
  const auto big = image("big.jpg", kMaxVisionImageBytes + 1);
  // The extension in capitals must still be recognised as an image mention.
  const auto ok = image("ok.JPG", 3);
  auto out = describe_images_for_prompt("compare @" + big.string() + " and @" + ok.string(), {});
  // One described image is enough for ok; the other's failure is told in its own place in the
  // text.
  EXPECT_TRUE(out.ok);
  EXPECT_EQ(out.label, "2 image(s)");
  EXPECT_NE(out.text.find("[vision failed: image too large (6291457 bytes > 6291456)]"),
            std::string::npos);
  // Both mentions are cut out and the words between them stay, hence "compare and".
  EXPECT_TRUE(out.text.starts_with("compare and\n[Host vision")) << out.text;
  // The image that is too large is turned down before anything is sent.
  ASSERT_EQ(server->requests().size(), 1u);
}

TEST_F(VisionTest, WithoutAnyRouteTheNoteListsEveryImage) {
  // With auto the vis entry is not picked, although it has an address and a key: the last check
  // finds no request at the server.
  write_config("auto");
  std::string prompt = "see";
  // Five mentions against a cap of 3 leave 2 omitted. The list of images not described still goes
  // up to the fifth, p4. None of the files needs to exist for this.
  for (int i = 0; i < 5; ++i) prompt += " @/tmp/p" + std::to_string(i) + ".png";
  auto out = describe_images_for_prompt(prompt, {});
  EXPECT_TRUE(out.ran);
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(out.label, "unavailable");
  EXPECT_TRUE(out.text.starts_with("see\n[Host vision")) << out.text;
  EXPECT_NE(out.text.find("[Images not described"), std::string::npos);
  EXPECT_NE(out.text.find("- /tmp/p4.png"), std::string::npos);
  EXPECT_NE(out.text.find("[Note: 2 more image(s) omitted from host vision (cap 3)]"),
            std::string::npos);
  EXPECT_EQ(out.text.find("\n\n"), std::string::npos);
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(VisionTest, OfficialReplyIsUsedUnlessItSaysFailed) {
  write_config("vis");
  const auto shot = image("x.png", 4);
  std::vector<std::string> seen;
  // The defaults stay in place except for the two official parts, so falling back still goes
  // through the real provider code to the fake server.
  PrepassDeps deps = default_prepass_deps();
  deps.official_credentials_exist = [] { return true; };
  deps.official = [&](const std::string& prompt, const VisionProgressCallback&) {
    // Recorded before the size is looked at, so the first call sees 1 and gets the login form, and
    // later calls get the second reply.
    seen.push_back(prompt);
    return std::expected<std::string, std::string>(seen.size() == 1 ? "a login form"
                                                                    : "the build failed on line 3");
  };
  auto first = describe_images_for_prompt("@" + shot.string(), {}, deps);
  EXPECT_TRUE(first.ok);
  // The prompt is nothing but the mention, so the reply makes up the whole text, without the host
  // note.
  EXPECT_EQ(first.text, "a login form");
  EXPECT_TRUE(seen[0].ends_with("@" + shot.string() +
                                "\n\nReply with one <image_description path=\"…\">…</"
                                "image_description> block per image.\nDo not refuse; do not claim "
                                "you cannot see images."));
  EXPECT_TRUE(server->requests().empty());
  auto second = describe_images_for_prompt("@" + shot.string(), {}, deps);
  // The second reply has the word "failed" in it, so it is set aside and the provider is asked
  // instead.
  EXPECT_NE(second.text.find("a red button"), std::string::npos);
  EXPECT_EQ(second.text.find("build failed"), std::string::npos);
}

TEST_F(VisionTest, OfficialRouteAndPromptsWithoutImagesPass) {
  std::filesystem::create_directories(config().parent_path());
  std::ofstream(config()) << "[models]\ndefault = \"vorrel-4.6\"\n";
  const std::string prompt = "  keep\n\n  @/tmp/x.png  as is";
  // With an official default model the prompt comes back unchanged, down to its double spaces and
  // empty line.
  EXPECT_EQ(describe_images_for_prompt(prompt, {}).text, prompt);
  write_config("vis");
  auto out = describe_images_for_prompt("  a  b\n\n c", {});
  // Nothing was described, so ran is false, yet on a custom default the text is still tidied: runs
  // of spaces shrink to one and the empty line goes.
  EXPECT_FALSE(out.ran);
  EXPECT_EQ(out.text, "a b\nc");
}

TEST_F(VisionTest, RouteResolution) {
  write_config("vis");
  providers::ProvidersView view;
  view.active_source = "custom";
  // Two records share the id blank, and only the second has a usable address. The first one
  // decides, so the slot gives no route below.
  view.providers = {providers::ProviderRecord{.id = "vis", .model = " ", .base_url = "https://v/"},
                    providers::ProviderRecord{.id = "blank", .base_url = "  "},
                    providers::ProviderRecord{.id = "blank", .base_url = "https://good/"}};
  const std::string keys =
      "[model.vis]\napi_key = \"k\"\n[model.blank]\napi_key = \"k\"\n"
      "[model.vorrel-4.6]\napi_key = \"k6\"\n";
  auto with_slot = [&](const std::string& slot) {
    return "[models]\nimage_description = \"" + slot + "\"\n" + keys;
  };
  // The slot is trimmed and compared without regard to case, so " Auto " names no entry.
  EXPECT_FALSE(resolve_custom_vision_route(with_slot(" Auto "), view));
  EXPECT_FALSE(resolve_custom_vision_route(with_slot("blank"), view));
  auto vis = resolve_custom_vision_route(with_slot("vis"), view);
  ASSERT_TRUE(vis);
  // A model of spaces counts as empty and the id takes its place.
  EXPECT_EQ(vis->model, "vis");
  // No provider record carries this id; the route comes from the name and the key in the config
  // text. The last check drops the key, and the route goes with it.
  auto official = resolve_custom_vision_route(with_slot("vorrel-4.6"), view);
  ASSERT_TRUE(official);
  EXPECT_EQ(official->api_backend, "responses");
  EXPECT_TRUE(official->base_url.starts_with("https://") && official->base_url.ends_with("/v1"));
  EXPECT_FALSE(resolve_custom_vision_route("[models]\nimage_description = \"vorrel-4.6\"\n", view));
}

TEST_F(VisionTest, RepliesAndErrors) {
  const auto shot = image("a.heic", 2);
  // An extension without a type of its own falls back to image/png.
  EXPECT_EQ(vision_media_type(shot.string()), "image/png");
  EXPECT_EQ(vision_media_type("/x/y.JPG"), "image/jpeg");
  // Both slashes at the end are dropped before the path is added, or the fake server's route would
  // not match. The two texts are joined by a line break.
  EXPECT_EQ(describe_image_via_provider(shot.string(), route("/r/v1//", "responses")), "one\ntwo");
  // An empty backend means the chat path. A reply of spaces is an error, not an empty description.
  EXPECT_EQ(describe_image_via_provider(shot.string(), route("/blank/v1", "")).error(),
            "vision response had no text");
  auto denied =
      describe_image_via_provider(shot.string(), {server->base_url() + "/v1", "m", "sk-bad", ""});
  ASSERT_FALSE(denied);
  // The server sends 400 characters and the error keeps the first 280.
  EXPECT_EQ(denied.error(), "vision HTTP 401 Unauthorized: " + std::string(280, 'e'));
  // A line break in the path is refused.
  EXPECT_FALSE(describe_image_via_provider("/a/x\n.png", route("/v1", "")));
}

TEST_F(VisionTest, DescriptionPromptNeedsFiles) {
  const auto shot = image("a.png", 1);
  EXPECT_EQ(build_image_description_prompt({}, std::nullopt).error(), "no image paths");
  // One bad path fails the whole call, even after a good one; a folder is not a file.
  EXPECT_EQ(build_image_description_prompt({shot.string(), root().string()}, std::nullopt).error(),
            "not a file: " + core::limits::quoted(root().string()));
  // Instructions of spaces only count as none, so the standard ones are used.
  auto p = build_image_description_prompt({shot.string()}, std::string("  "));
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->starts_with("Describe each image thoroughly for a coding agent:"));
}

}  // namespace
}  // namespace vorrel::models_aux
