// kavctl's output pieces: sizes with units, aligned tables, and the library's
// status texts that its refusal messages carry.
#include <gtest/gtest.h>

#include "library/commands/KavStatusText.h"
#include "tools/kavctl/Commands.h"
#include "tools/kavctl/SizeUnits.h"
#include "tools/kavctl/TextTable.h"

namespace kavctl {
namespace {

// Decimal units are powers of 1000 and binary ones powers of 1024, letters in either case,
// fractions allowed; "8192PiB" is 2^13 times 2^50, the 2^63 that the refusals below show to be the
// top.
TEST(SizeUnits, DecimalAndBinaryUnits) {
  struct Case {
    const char* text;
    uint64_t bytes;
  };
  const Case cases[] = {
      {"1B", 1},
      {"512 B", 512},
      {"100GB", 100000000000ull},
      {"100gb", 100000000000ull},
      {"1.5TB", 1500000000000ull},
      {"1GiB", 1073741824ull},
      {"1.5TiB", 1649267441664ull},
      {"0.5KiB", 512},
      {"2PiB", 2251799813685248ull},
      {"8192PiB", 1ull << 63},
      // The short letters are binary, as the tables show sizes.
      {"1G", 1073741824ull},
      {"1.5t", 1649267441664ull},
      {"512K", 524288},
      {"2 M", 2097152},
      {"1P", 1125899906842624ull},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(ParseSize(c.text, &error), c.bytes) << c.text << ": " << error;
  }
}

TEST(SizeUnits, RefusesWithTheReason) {
  struct Case {
    const char* text;
    const char* reason;
  };
  // Each reason is looked for as a substring: a leading sign counts as no number, "0.1B" comes to
  // zero bytes, and words after the unit make the unit unknown.
  const Case cases[] = {
      {"", "does not start with a number"},
      {"GB", "does not start with a number"},
      {"-1GB", "does not start with a number"},
      {"100", "needs a unit"},
      {"1.5", "needs a unit"},
      {"10XB", "unknown unit 'XB'"},
      {"10 GB extra", "unknown unit"},
      {"0GB", "is zero"},
      {"0.1B", "is zero"},
      {"8193PiB", "too large"},
      {"99999999999999999999999GB", "too large"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseSize(c.text, &error).has_value()) << c.text;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << " -> " << error;
  }
}

// What the tables show, and what the same text reads back as: the firmware's
// MB are 2^20 bytes, so a 1 TB disk of 953869 MB is 931.5 GiB.
TEST(SizeUnits, FormatsInBinaryOrDecimalUnitsAndReadsBack) {
  struct Case {
    uint64_t bytes;
    SizeBase base;
    const char* text;
    uint64_t read_back;  // ParseSize(text)
  };
  // Text keeps one decimal, so reading it back need not give the bytes: 465.7 GiB is 465.7 ×
  // 1073741824 = 500041567436.8, which reads back as 500041567436.
  const Case cases[] = {
      {999, SizeBase::kBinary, "999 B", 999},
      {500000000000ull, SizeBase::kBinary, "465.7 GiB", 500041567436ull},
      {500000000000ull, SizeBase::kDecimal, "500.0 GB", 500000000000ull},
      {953869ull * kControllerMb, SizeBase::kBinary, "931.5 GiB", 1000190509056ull},
      {1649267441664ull, SizeBase::kBinary, "1.5 TiB", 1649267441664ull},
      {100000000000ull, SizeBase::kDecimal, "100.0 GB", 100000000000ull},
      {1536, SizeBase::kBinary, "1.5 KiB", 1536},
      {3815476ull * kControllerMb, SizeBase::kBinary, "3.6 TiB", 3958241859993ull},
      {1ull << 63, SizeBase::kBinary, "8192.0 PiB", 1ull << 63},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatSize(c.bytes, c.base), c.text) << c.bytes;
    std::string error;
    // base starts as the other family, so the check below shows ParseSize wrote the family of the
    // text's unit; below 1024 bytes the text is in plain B and the check is skipped.
    SizeBase base = c.base == SizeBase::kBinary ? SizeBase::kDecimal : SizeBase::kBinary;
    EXPECT_EQ(ParseSize(c.text, &error, &base), c.read_back) << c.text << ": " << error;
    if (c.bytes >= 1024) {
      EXPECT_EQ(base, c.base) << c.text;
    }
  }
}

TEST(TextTable, AlignsColumnsAndNumbersRight) {
  // Render(2) indents every line by two spaces; columns are as wide as their widest cell or
  // header, two spaces apart, and the empty state in the last row leaves no trailing spaces.
  TextTable table({"index", "name", "state"});
  table.AlignRight(0);
  table.AddRow({"1", "Raid Set # 00", "normal"});
  table.AddRow({"12", "R", ""});
  EXPECT_EQ(table.Render(2),
            "  index  name           state\n"
            "      1  Raid Set # 00  normal\n"
            "     12  R\n");
}

// Rows printed after the table (events --follow) keep its columns; a column
// given a minimum width has room for what comes later.
TEST(TextTable, LaterRowsKeepTheColumns) {
  TextTable table({"controller", "time", "severity", "message"});
  table.AlignRight(0);
  // Column 2 is widened to 11, the length of "information", so the later row fits without moving
  // the message column; the last check proves it lines up.
  table.MinWidth(2, 11);
  table.AddRow({"2", "2026-12-13  11:26:28", "serious", "Controller#2 Archive Volume Degraded"});
  const std::string shown = table.Render();
  EXPECT_EQ(
      shown,
      "controller  time                  severity     message\n"
      "         2  2026-12-13  11:26:28  serious      Controller#2 Archive Volume Degraded\n");
  const std::string later =
      table.RenderRow({"1", "2026-12-13  11:30:00", "information", "Controller#1 \x1b[2J"});
  // ESC in controller text is printed as '?'.
  EXPECT_EQ(later, "         1  2026-12-13  11:30:00  information  Controller#1 ?[2J\n");
  EXPECT_EQ(later.find("Controller#1"), shown.find("message"));
}

TEST(ProgressBar, TwentyMarksAndThePercent) {
  // Marks are the percent divided by five, rounded down: 37 gives 7 and 99 gives 19; percents
  // outside 0 to 100 are clamped.
  EXPECT_EQ(ProgressBar("rebuilding", 37), "rebuilding [#######.............] 37%");
  EXPECT_EQ(ProgressBar("initializing", 0), "initializing [....................] 0%");
  EXPECT_EQ(ProgressBar("migrating", 99), "migrating [###################.] 99%");
  EXPECT_EQ(ProgressBar("checking", 100), "checking [####################] 100%");
  EXPECT_EQ(ProgressBar("rebuilding", 250), "rebuilding [####################] 100%");
  EXPECT_EQ(ProgressBar("rebuilding", -5), "rebuilding [....................] 0%");
}

TEST(TextTable, ControllerTextCannotMoveTheCursor) {
  TextTable table({"name"});
  table.AddRow({"a\x1b[2Jb\r\n"});
  // ESC, carriage return and line feed each become '?', so a cell stays on its own line.
  EXPECT_EQ(table.Render(), "name\na?[2Jb??\n");
}

TEST(JsonOutput, BytesThatAreNotUtf8DoNotStopTheProgram) {
  // A controller's names are bytes; JSON output replaces what is not UTF-8.
  EXPECT_EQ(Dump(Json{{"name", "Vol\xb9"}}), "{\"name\":\"Vol\xef\xbf\xbd\"}");
  // A second argument to Dump indents by that many spaces.
  EXPECT_EQ(Dump(Json::array({1}), 2), "[\n  1\n]");
}

TEST(StatusText, NamesEveryLibraryCode) {
  // StatusMessage prefixes the library's text with "status N: ".
  EXPECT_EQ(StatusMessage(72), "status 72: not available on this controller");
  EXPECT_EQ(StatusMessage(6), "status 6: invalid argument");
  EXPECT_EQ(StatusMessage(18), "status 18: no such raid set, volume set or device");
  EXPECT_EQ(StatusMessage(20), "status 20: the controller did not answer in time");
  // Codes from controller letters are the letter's character code, so 71 is 'G' and 84 'T'; 85 and
  // negative codes have no text of their own.
  EXPECT_EQ(KavStatusText(71), "the controller refused the command (status letter 'G')");
  EXPECT_EQ(KavStatusText(84), "the controller refused the command (status letter 'T')");
  EXPECT_EQ(KavStatusText(85), "unknown status");
  EXPECT_EQ(KavStatusText(-1), "unknown status");
  for (int code : {0, 1, 2, 4, 5, 7, 8, 10, 11, 12, 17, 19, 21, 63}) {
    EXPECT_NE(KavStatusText(code), "unknown status") << code;
  }
}

// Every letter the controllers answer a refused command with, in words, so an
// administrator is not left with "status letter 'G'".
TEST(StatusText, SaysWhatEachStatusLetterMeans) {
  struct Case {
    int status;
    const char* words;
  };
  // Character literals serve as the status codes, 'B' being 66.
  const Case cases[] = {
      {'B', "malformed"},
      {'C', "checksum"},
      {'D', "header, signature or magic"},
      {'F', "no raid set, volume set or disk at that number"},
      {'G', "a disk named is not free (a raid set member, hot spare or pass-through disk)"},
      {'I', "have not that much free capacity"},
      {'J', "still holds volume sets"},
      {'K', "SNMP community"},
      {'L', "no raid set or volume set number is free"},
      {'T', "past the end"},
  };
  for (const Case& c : cases) {
    const std::string text = StatusMessage(c.status);
    // rfind at position 0 returning 0 means the message starts with this prefix.
    EXPECT_EQ(text.rfind("status " + std::to_string(c.status) +
                             ": the controller refused the command (status letter '" +
                             static_cast<char>(c.status) + "': ",
                         0),
              0u)
        << text;
    EXPECT_NE(text.find(c.words), std::string::npos) << text;
    EXPECT_EQ(text.back(), ')') << text;
  }
  // 'H' is the library's own status 72, "not available on this controller"
  // (above); a letter without a known meaning keeps the plain text.
  EXPECT_EQ(StatusMessage('E'),
            "status 69: the controller refused the command (status letter 'E')");
}

}  // namespace
}  // namespace kavctl
