// --json on failure: the error document, its controller and port, and the
// ISO 8601 times of events with their zone.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include <gtest/gtest.h>

#include "tests/support/TempDir.h"
#include "tools/kavctl/IsoTime.h"
#include "tools/kavctl/JsonErrors.h"

namespace kavctl {
namespace {

// Cases with no controller or port passed get them from the message: "controller #2 (port 9)"
// gives 2 and 9, "port 7" alone gives a null controller. The "kavctl: " prefix is dropped, and an
// empty message becomes a generic text naming the exit status.
TEST(JsonErrors, TheDocumentNamesTheControllerItIsAbout) {
  struct Case {
    const char* message;
    std::optional<int> controller;
    std::optional<int> port;
    const char* expected;
  };
  const Case cases[] = {
      {"kavctl: no controller found (device directory /d)\n", std::nullopt, std::nullopt,
       R"j({"error":"no controller found (device directory /d)","controller":null,"port":null,"exit_status":3})j"},
      {"kavctl: controller #2 (port 9): not answering (no answer within 10 s)", std::nullopt,
       std::nullopt,
       R"j({"error":"controller #2 (port 9): not answering (no answer within 10 s)","controller":2,"port":9,"exit_status":3})j"},
      {"controller on port 7: not changed (not confirmed)", std::nullopt, std::nullopt,
       R"j({"error":"controller on port 7: not changed (not confirmed)","controller":null,"port":7,"exit_status":3})j"},
      {"kavctl: no controller #3: 2 found (device directory /d)", 3, std::nullopt,
       R"j({"error":"no controller #3: 2 found (device directory /d)","controller":3,"port":null,"exit_status":3})j"},
      {"", std::nullopt, 5,
       R"j({"error":"failed with exit status 3","controller":null,"port":5,"exit_status":3})j"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Dump(ErrorJson(c.message, c.controller, c.port, 3)), c.expected) << c.message;
  }
}

TEST(JsonErrors, AFailedCommandPrintsOneDocumentAndStillSaysWhy) {
  kavtest::TempDir folder("kavctl-json");
  ASSERT_FALSE(folder.path().empty());
  // An empty temporary folder as device directory, so list finds no controller; it is unset again
  // below so it does not reach later tests.
  setenv("KAV_DEVICE_DIR", folder.path().c_str(), 1);  // no controller there
  ParseResult parsed = ParseCommandLine({"--json", "list"});
  ASSERT_TRUE(parsed.command) << parsed.error;
  char* out_text = nullptr;
  size_t out_size = 0;
  char* err_text = nullptr;
  size_t err_size = 0;
  Io io;
  // An open_memstream buffer holds its text and size only after fclose, which is why both streams
  // are closed before the strings are built and the buffers freed.
  io.out = open_memstream(&out_text, &out_size);
  io.err = open_memstream(&err_text, &err_size);
  const int status = RunWithJsonErrors(*parsed.command, io);
  std::fclose(io.out);
  std::fclose(io.err);
  const std::string out(out_text, out_size);
  const std::string err(err_text, err_size);
  std::free(out_text);
  std::free(err_text);
  unsetenv("KAV_DEVICE_DIR");
  EXPECT_EQ(status, kExitNoController);
  const std::string message = "no controller found (device directory " + folder.path() + ")";
  // The plain message still goes to stderr while stdout carries the JSON document.
  EXPECT_EQ(err, "kavctl: " + message + "\n");
  const Json document = Json::parse(out);
  EXPECT_EQ(document["error"], message);
  EXPECT_EQ(document["exit_status"], kExitNoController);
}

TEST(JsonErrors, AsksForJsonBeforeTheEndOfOptions) {
  // The misspelled command "lsit" still counts, as does "-j" bundled in "-yj"; "-jx" as the value
  // of --name and "--json" after "--" do not.
  EXPECT_TRUE(AsksForJson({"lsit", "--json"}));
  EXPECT_FALSE(AsksForJson({"lsit"}));
  EXPECT_TRUE(AsksForJson({"-j", "lsit"}));
  EXPECT_TRUE(AsksForJson({"-yj", "lsit"}));
  EXPECT_FALSE(AsksForJson({"raidset", "create", "--name", "-jx"}));
  EXPECT_FALSE(AsksForJson({"param", "set", "--", "--json"}));
}

// Packs a calendar stamp as the firmware does.
uint32_t Stamp(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
               unsigned second) {
  // Sets bit 31, then month at bits 27-30, years since 2000 at 22-26, day at 17-21, hour at 12-16,
  // minute at 6-11 and second at 0-5. Month 13, day 31 and hour 24 still fit their fields, which
  // lets the tests below pack impossible dates.
  return 0x80000000u | (month << 27) | ((year - 2000) << 22) | (day << 17) | (hour << 12) |
         (minute << 6) | second;
}

TEST(IsoTime, LocalTimeWithItsZone) {
  const char* saved = std::getenv("TZ");
  // Copied because the string getenv returns may be overwritten by the setenv calls below; it is
  // put back at the end.
  const std::string old = saved != nullptr ? saved : "";
  setenv("TZ", "Europe/Berlin", 1);
  // tzset makes the C library reread TZ; without it the zone just set may not be used.
  tzset();
  // Berlin is at +01:00 in mid-March and +02:00 in July, so the offset follows the stamp's own
  // date.
  EXPECT_EQ(IsoEventTime(Stamp(2024, 3, 17, 9, 5, 7)), "2024-03-17T09:05:07+01:00");
  EXPECT_EQ(IsoEventTime(Stamp(2024, 7, 1, 23, 59, 59)), "2024-07-01T23:59:59+02:00");
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(IsoEventTime(Stamp(2026, 12, 13, 0, 0, 0)), "2026-12-13T00:00:00+00:00");
  // Not calendar times: a plain count, and days or months that do not exist.
  EXPECT_EQ(IsoEventTime(123456), std::nullopt);
  // Each of these three is refused on one field (day, then month, then hour); 123456 above differs
  // from every Stamp in having bit 31 clear.
  EXPECT_EQ(IsoEventTime(Stamp(2024, 2, 31, 0, 0, 0)), std::nullopt);
  EXPECT_EQ(IsoEventTime(Stamp(2024, 13, 1, 0, 0, 0)), std::nullopt);
  EXPECT_EQ(IsoEventTime(Stamp(2024, 1, 1, 24, 0, 0)), std::nullopt);
  if (saved != nullptr) {
    setenv("TZ", old.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
}  // namespace kavctl
