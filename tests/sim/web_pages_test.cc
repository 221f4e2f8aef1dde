// The firmware's web pages (command 22) as a host's pass-through reaches them:
// requests cut into 1024-byte pieces, answers in the extended length form.
#include <gtest/gtest.h>

#include "DriverHost.h"

namespace kavsim::testing {
namespace {

// Port 0 has one degraded raid set of two disks, one failed disk and 64 event slots. Port 1 has
// its own page at /settings, so the same path can be compared across the two controllers.
constexpr const char* kScenario = R"({"controllers": [
  {"port": 0, "event_slots": 64,
   "raid_sets": [{"name": "Raid Set # 00", "state": "degraded", "members": [0, 1]}],
   "disks": [{"number": 0, "state": "member"}, {"number": 1, "state": "failed"}]},
  {"port": 1, "web_pages": {"/settings": "<p>own page</p>"}}]})";

class WebPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    sim_ = Simulator::LoadText(kScenario, &error);
    // A fatal failure in SetUp skips the test body, so no test ever reaches a null sim_.
    ASSERT_TRUE(sim_) << error;
  }

  // The response as the host's library hands it back, "HTTP" restored.
  std::string Web(const std::string& request, int port = 0) {
    std::vector<uint8_t> stream;
    // Each 1024-byte slice becomes its own command-22 frame, and all frames go out as one stream
    // in a single Transact. A 1024-byte request is one frame, 1025 bytes make two, and an empty
    // request sends no frame at all.
    for (size_t at = 0; at < request.size(); at += 1024) {
      std::string piece = request.substr(at, 1024);
      std::vector<uint8_t> frame = BuildRequestFrame(22, {piece.begin(), piece.end()});
      stream.insert(stream.end(), frame.begin(), frame.end());
    }
    Reply r = DriverHost(*sim_->At(port)).Transact(stream);
    // A failed exchange, or a reply too short for its 9 leading bytes, gives an empty string, so
    // every later find on it fails.
    if (!r.ok || r.frame.size() < 9) return "";
    // The answer is what lies between the first 9 bytes of the frame and its final byte.
    return "HTTP" + std::string(r.frame.begin() + 9, r.frame.end() - 1);
  }

  // Content-Length counts the body as sent, so each percent escape counts as three characters.
  std::string Post(const std::string& body) {
    return Web(
        "POST /settings HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\n"
        "Content-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body);
  }

  WebSettings Settings() {
    WebSettings w;
    // The settings are copied out inside the WithState callback, the only place the shown code
    // reaches FirmwareState.
    sim_->At(0)->WithState([&](FirmwareState& s) { w = s.web_settings; });
    return w;
  }

  std::unique_ptr<Simulator> sim_;
};

// Without "\r\n", find gives npos and substr keeps the whole string, so an empty response compares
// as "".
std::string StatusLine(const std::string& response) {
  return response.substr(0, response.find("\r\n"));
}

TEST_F(WebPagesTest, TheSettingsFormChangesTheModelOrSaysWhatIsWrong) {
  struct Case {
    std::string body;
    std::string status;
    std::string problem;  // on the page for a refused form
  } cases[] = {
      {"name=rack%2Da&beeper=off&priority=low", "HTTP/1.0 303 See Other", ""},
      {"name=a+b&unknown=1", "HTTP/1.0 303 See Other", ""},
      {"name=" + std::string(17, 'n'), "HTTP/1.0 400 Bad Request", "longer than 16 characters"},
      {"name=%ZZ", "HTTP/1.0 400 Bad Request", "could not be read"},
      {"name=a%4", "HTTP/1.0 400 Bad Request", "could not be read"},
      {"name=%01", "HTTP/1.0 400 Bad Request", "printable ASCII"},
      {"beeper=maybe", "HTTP/1.0 400 Bad Request", "on or off"},
      {"priority=urgent", "HTTP/1.0 400 Bad Request", "low, medium or high"},
  };
  // Every form posts to the same controller in turn, so the checks after the loop see the combined
  // effect of all accepted forms.
  for (const Case& c : cases) {
    std::string response = Post(c.body);
    EXPECT_EQ(StatusLine(response), c.status) << c.body;
    if (c.problem.empty()) {
      EXPECT_NE(response.find("\r\nLocation: /settings?saved=1\r\n"), std::string::npos);
    } else {
      EXPECT_NE(response.find(c.problem), std::string::npos) << c.body;
    }
  }
  // Only the two accepted forms changed anything.
  WebSettings w = Settings();
  // The second accepted form replaced the name ('+' read as a space) and had its unknown field
  // ignored. It did not mention beeper or priority, so those keep the first form's values.
  EXPECT_EQ(w.name, "a b");
  EXPECT_FALSE(w.beeper);
  EXPECT_EQ(w.priority, "low");
  // Eight posts were made, but only the two that got 303 are counted as saves.
  EXPECT_EQ(w.saves, 2);
  EXPECT_NE(
      sim_->At(0)->Describe().find("web settings: name \"a b\", beeper off, priority low, 2 saved"),
      std::string::npos);
  std::string page = Web("GET /settings?saved=1 HTTP/1.0\r\n\r\n");
  EXPECT_NE(page.find("<p id=\"saved\">Settings saved.</p>"), std::string::npos);
  EXPECT_NE(page.find("<input name=\"name\" maxlength=\"16\" value=\"a b\">"), std::string::npos);
}

TEST_F(WebPagesTest, AFormSpreadOverSeveralPiecesIsTakenWhole) {
  // With headers, the request is 3114 bytes: four frames, with "&name=far" only in the last. This
  // passes only if the form is parsed after all frames are joined.
  std::string response = Post("filler=" + std::string(3000, 'x') + "&name=far");
  EXPECT_EQ(StatusLine(response), "HTTP/1.0 303 See Other");
  EXPECT_EQ(Settings().name, "far");
}

TEST_F(WebPagesTest, StatusPicturePagesAndMethods) {
  std::string status = Web("GET / HTTP/1.0\r\n\r\n");
  // The degraded set appears as a row with its state and its member count of 2.
  EXPECT_NE(status.find("<tr><td>Raid Set # 00</td><td>Degraded</td><td>2</td>"),
            std::string::npos);
  EXPECT_NE(status.find("alt=\"Attention\""), std::string::npos);

  std::string picture = Web("GET /status.bmp HTTP/1.0\r\n\r\n");
  // The body starts after the blank line that ends the headers. It must be exactly the 3126 bytes
  // announced, and must start with the "BM" bitmap signature.
  size_t body = picture.find("\r\n\r\n") + 4;
  EXPECT_NE(picture.find("Content-Type: image/bmp\r\nContent-Length: 3126\r\n"), std::string::npos);
  ASSERT_EQ(picture.size() - body, 3126u);
  EXPECT_EQ(picture.substr(body, 2), "BM");

  // Every slot of the ring, newest first: many pieces long.
  sim_->At(0)->AppendEvent(2, 11, 0, "Volume<1>");
  std::string events = Web("GET /events HTTP/1.0\r\n\r\n");
  // Rows for all 64 slots take more than 4096 bytes. The last row is 63, and there is no row 64.
  EXPECT_GT(events.size(), 4u * 1024);
  EXPECT_NE(events.find("<tr><td>0</td><td>2</td><td>11</td><td>0</td>"), std::string::npos);
  EXPECT_NE(events.find("Volume&lt;1&gt;"), std::string::npos);
  EXPECT_NE(events.find("<tr><td>63</td>"), std::string::npos);
  EXPECT_EQ(events.find("<tr><td>64</td>"), std::string::npos);

  // HEAD gets the same headers but nothing after the blank line.
  std::string head = Web("HEAD /events HTTP/1.0\r\n\r\n");
  EXPECT_EQ(head.substr(head.find("\r\n\r\n") + 4), "");
  // A POST to the status page is refused with 405, even with an empty body.
  EXPECT_EQ(StatusLine(Web("POST / HTTP/1.0\r\nContent-Length: 0\r\n\r\n")),
            "HTTP/1.0 405 Method Not Allowed");
  // A scenario's own page wins over the built-in one.
  EXPECT_NE(Web("GET /settings HTTP/1.0\r\n\r\n", 1).find("<p>own page</p>"), std::string::npos);
}

}  // namespace
}  // namespace kavsim::testing
