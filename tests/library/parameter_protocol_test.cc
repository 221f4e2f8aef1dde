// The parameter table, the command-31 payloads, the layout choice, the block
// read, the write of one parameter and the chunked data transfer with its
// file front end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "library/commands/ParameterProtocol.h"
#include "library/commands/ParameterTable.h"
#include "tests/library/ParameterController.h"
#include "tests/support/TempDir.h"

using kavcmd::FindParameter;
using kavcmd::kParameterTable;
using kavtest::Bytes;

namespace {

// ---- the table ------------------------------------------------------------------

// The table as rows of ids: `count` ids from `first`, each `size` bytes, the
// offsets of the first id in layouts 0, 1 and 2 (kSame: as layout 0), the next
// ids following at `step`.
constexpr int kSame = -2;
// Marks a layout in which the id has no place; for such an id FindParameter must still return an
// entry, with offset -1 and size 0.
constexpr int kNo = -1;
struct Row {
  uint32_t first;
  int count;
  int size;
  int step;
  int offset[3];
};
// Rows must run in id order with no gap, which the first test checks. For example, {62, 5, 70, 70,
// {256, ...}} puts id 64 at 256 + 2 * 70 = 396 with 70 bytes in all three layouts. {86, 2, 1, 1,
// {741, 642, 642}} puts id 87 at 742 in layout 0 and at 643 in layouts 1 and 2.
const Row kRows[] = {
    {0, 16, 1, 1, {0, kSame, kSame}},     {16, 2, 4, 4, {16, kSame, kSame}},
    {18, 1, 40, 0, {24, kSame, kSame}},   {19, 1, 8, 0, {64, kSame, kSame}},
    {20, 1, 1, 0, {72, kSame, kSame}},    {21, 1, 15, 0, {73, kSame, kSame}},
    {22, 1, 16, 0, {88, kSame, kSame}},   {23, 1, 8, 0, {104, kNo, kNo}},
    {24, 1, 8, 0, {112, kNo, kNo}},       {25, 1, 4, 0, {120, kSame, kSame}},
    {26, 2, 4, 4, {136, kSame, kSame}},   {28, 1, 6, 0, {144, kSame, kSame}},
    {29, 10, 1, 1, {150, kSame, kSame}},  {39, 1, 4, 0, {160, kSame, kSame}},
    {40, 1, 50, 0, {164, kSame, kSame}},  {41, 1, 2, 0, {214, kSame, kSame}},
    {42, 4, 4, 4, {216, kSame, kSame}},   {46, 3, 2, 2, {232, kSame, kSame}},
    {49, 2, 1, 1, {238, kSame, kSame}},   {51, 1, 2, 0, {240, kSame, kSame}},
    {52, 9, 1, 1, {242, kSame, kSame}},   {61, 1, 4, 0, {252, kSame, kSame}},
    {62, 5, 70, 70, {256, kSame, kSame}}, {67, 1, 20, 0, {606, kSame, kSame}},
    {68, 1, 16, 0, {626, kSame, kSame}},  {69, 3, 32, 32, {642, 3844, 3844}},
    {72, 1, 16, 0, {752, 3948, 3948}},    {73, 1, 1, 0, {773, 3973, 3973}},
    {74, 1, 1, 0, {768, kNo, kNo}},       {75, 1, 1, 0, {769, 3972, 3972}},
    {76, 1, 2, 0, {770, 3974, 3974}},     {77, 1, 1, 0, {780, 3982, 3982}},
    {78, 2, 1, 1, {776, 3978, 3978}},     {80, 1, 1, 0, {155, kSame, kSame}},
    {81, 1, 1, 0, {251, kSame, kSame}},   {82, 2, 1, 1, {778, 3980, 3980}},
    {84, 1, 1, 0, {788, kNo, 3989}},      {85, 1, 1, 0, {791, 3989, 3990}},
    {86, 2, 1, 1, {741, 642, 642}},       {88, 2, 4, 4, {744, 3940, 3940}},
};

// Derives each id's expected place from its row and compares it with FindParameter for all three
// layouts.
TEST(ParameterTable, EveryIdInEveryLayoutAsTheRowsSay) {
  uint32_t next = 0;
  for (const Row& row : kRows) {
    // `next` is the end of the previous row, so a skipped or repeated id stops the test at the
    // first wrong row.
    ASSERT_EQ(row.first, next) << "rows must cover every id once";
    for (int k = 0; k < row.count; ++k) {
      const uint32_t id = row.first + static_cast<uint32_t>(k);
      for (uint8_t layout = 0; layout < 3; ++layout) {
        // kSame resolves to layout 0's offset, while kNo stays -1 and is handled by the absent
        // branch below.
        const int base = row.offset[layout] == kSame ? row.offset[0] : row.offset[layout];
        const auto place = FindParameter(layout, id);
        // Every id below 90 must have an entry even where a layout lacks it, because absence is
        // shown by offset -1 and not by a missing entry.
        ASSERT_TRUE(place) << "id " << id;
        if (base == kNo) {
          EXPECT_EQ(place->offset, -1) << "id " << id << " layout " << int{layout};
          EXPECT_EQ(place->size, 0) << "id " << id << " layout " << int{layout};
        } else {
          EXPECT_EQ(place->offset, base + k * row.step) << "id " << id << " layout " << int{layout};
          EXPECT_EQ(place->size, row.size) << "id " << id << " layout " << int{layout};
        }
      }
    }
    next = row.first + static_cast<uint32_t>(row.count);
  }
  // The rows must end exactly after id 89.
  EXPECT_EQ(next, 90u);
}

// Tags every byte with the id that owns it, per layout. Any byte claimed twice must be id 34 (row
// 29 + 5, offset 150 + 5 = 155) shared with id 80 (also at 155). The top byte is id 85's byte,
// since id 84 is absent from layout 1.
TEST(ParameterTable, HighestByteAndNoSharedBytesButIds34And80) {
  const int highest[3] = {791, 3989, 3990};
  for (uint8_t layout = 0; layout < 3; ++layout) {
    // 4096 entries cover every offset in the table, whose largest byte is 3990.
    std::vector<int> owner(4096, -1);
    int top = -1;
    for (uint32_t id = 0; id < 90; ++id) {
      // Dereferencing is safe to do here only because the previous test shows every id below 90
      // has an entry.
      const auto place = *FindParameter(layout, id);
      // The Exists() check keeps absent entries (offset -1) from indexing `owner` at all.
      for (int b = place.offset; place.Exists() && b < place.offset + place.size; ++b) {
        top = std::max(top, b);
        if (owner[b] >= 0) {
          EXPECT_TRUE(owner[b] == 34 && id == 80) << "ids " << owner[b] << " and " << id;
        }
        owner[b] = static_cast<int>(id);
      }
    }
    EXPECT_EQ(top, highest[layout]) << "layout " << int{layout};
  }
}

// Ids run 0 to 89 and layouts 0 to 2; anything outside either range yields no entry.
TEST(ParameterTable, LookupBounds) {
  EXPECT_FALSE(FindParameter(0, 90));  // passes the range check, has no entry
  EXPECT_FALSE(FindParameter(0, 91));
  EXPECT_FALSE(FindParameter(3, 0));
  EXPECT_FALSE(FindParameter(0, 0xFFFFFFFFu));
  EXPECT_TRUE(FindParameter(2, 89));
}

// ---- payloads, version and layout -----------------------------------------------

using ParameterProtocol = kavtest::ParameterControllerTest;

// The ten-byte head of every command-31 payload: a byte 8 that counts the eight letters after it,
// then the sub-command byte. The tests use 0x40 for a block read, 0x41 for a single write and 0x00
// for a data chunk.
Bytes Head(uint8_t sub) { return {8, 'K', 'a', 'V', 'o', 'R', 's', 'Y', 's', sub}; }

// A 1024-byte fixture block is read as piece 0 and piece 1 of 512 bytes each. A third request is
// answered with 'T', which ends the read. Each request is the head, a zero byte and the piece
// number, zero-padded to 1037 bytes.
TEST_F(ParameterProtocol, BlockReadPayloadsAndPiecesUntilT) {
  Attach(0);
  // The index-derived pattern makes a piece copied to the wrong place show up.
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 7);
  std::vector<uint8_t> buffer(2048, 0xEE);
  int received = -1;
  ASSERT_EQ(kavcmd::ReadParameterBlock(library, buffer.data(), 2048, &received), KAV_OK);
  EXPECT_EQ(received, 1024);
  // Two data pieces plus the request that receives the 'T'.
  ASSERT_EQ(Codes(), (std::vector<int>{31, 31, 31}));
  for (int n = 0; n < 3; ++n) {
    Bytes expected = Head(0x40);
    expected.push_back(0);
    expected.push_back(static_cast<uint8_t>(n));
    expected.resize(1037, 0);
    EXPECT_EQ(transport->Sent()[n].payload(), expected) << "piece " << n;
  }
  EXPECT_TRUE(std::equal(block.begin(), block.end(), buffer.begin()));
  EXPECT_EQ(buffer[1024], 0xEE);  // past the block: untouched
}

// Argument checks happen before anything is sent. The remaining cases cover an empty block,
// overflow, the one-byte piece counter and a refusal.
TEST_F(ParameterProtocol, BlockReadEdges) {
  Attach(0);
  std::vector<uint8_t> buffer(1024, 0xEE);
  // A null buffer or room for less than 1024 bytes is rejected.
  EXPECT_EQ(kavcmd::ReadParameterBlock(library, nullptr, 4096), KAV_INVALID_ARGUMENT);
  EXPECT_EQ(kavcmd::ReadParameterBlock(library, buffer.data(), 1023), KAV_INVALID_ARGUMENT);
  EXPECT_TRUE(transport->Sent().empty());

  block.clear();  // block 0 answered with 'T': success, nothing copied
  EXPECT_EQ(kavcmd::ReadParameterBlock(library, buffer.data(), 1024), KAV_OK);
  EXPECT_EQ(buffer[0], 0xEE);

  block.assign(1536, 0x11);  // three pieces into room for two: 12, the two copied
  transport->ClearSent();
  // The third piece no longer fits, so the status is KAV_REPLY_TOO_LARGE. The first two pieces are
  // still copied, and all three requests were sent.
  EXPECT_EQ(kavcmd::ReadParameterBlock(library, buffer.data(), 1024), KAV_REPLY_TOO_LARGE);
  EXPECT_EQ(buffer[1023], 0x11);
  EXPECT_EQ(transport->Sent().size(), 3u);

  // A block that never ends: piece numbers are one byte, so the read stops
  // after piece 255 instead of reading piece 0 again.
  block.assign(256 * 512, 0x22);
  std::vector<uint8_t> large(300 * 512, 0);
  transport->ClearSent();
  EXPECT_EQ(kavcmd::ReadParameterBlock(library, large.data(), static_cast<int>(large.size())),
            KAV_REPLY_TOO_LARGE);
  // 256 requests are pieces 0 through 255; room for 300 pieces was not what stopped the read.
  EXPECT_EQ(transport->Sent().size(), 256u);

  // Any status reply 'H' turns into KAV_NOT_AVAILABLE.
  transport->SetResponder(
      [](const kavtest::SentExchange&) { return kavtest::ScriptedReply::Status('H'); });
  EXPECT_EQ(kavcmd::ReadParameterBlock(library, buffer.data(), 1024), KAV_NOT_AVAILABLE);
}

// Versions V1.43 and above read the block, and the leading letter may be either case. Older
// versions and ones in a different shape ("V1.4", "", "V1.420") are refused without sending any
// command.
TEST_F(ParameterProtocol, FirmwareVersionGatesTheBlockReadAndTheFileTransfer) {
  struct Case {
    const char* version;
    bool has_block;
  } cases[] = {{"V1.42", false}, {"v1.40", false}, {"V1.43", true}, {"v1.43", true},
               {"V2.00", true},  {"V1.4", false},  {"", false},     {"V1.420", false}};
  for (const auto& c : cases) {
    Attach(0, c.version);
    uint8_t buffer[1024];
    const int status = kavcmd::ReadParameterBlock(library, buffer, sizeof(buffer));
    EXPECT_EQ(status, c.has_block ? KAV_OK : KAV_NOT_AVAILABLE) << c.version;
    EXPECT_EQ(transport->Sent().empty(), !c.has_block) << c.version;
    // The path does not exist, so KAV_NOT_AVAILABLE rather than KAV_FILE_ERROR shows the version
    // is checked before the file is opened.
    if (!c.has_block) EXPECT_EQ(library.WriteParameterFile("/nonexistent"), KAV_NOT_AVAILABLE);
  }
}

// With number "1220", select 8 or 9 with flag 0x80 gives layout 2, without 0x80 gives 1, and
// select 7 gives 0. Numbers "5010" and "6010", also with leading spaces or a trailing letter, give
// -1 whatever the system information says. "50100" and "x5010" give 0.
TEST_F(ParameterProtocol, LayoutFromSystemInformationAndSubsystemNumber) {
  struct Case {
    int layout_select;
    int layout_flag;
    const char* number;
    int layout;
  } cases[] = {{9, 0x80, "1220", 2}, {8, 0x80, "1220", 2},  {8, 0, "1220", 1},
               {9, 0x7F, "1220", 1}, {7, 0x80, "1220", 0},  {0, 0, "", 0},
               {0, 0, "5010", -1},   {8, 0x80, "6010", -1}, {0, 0, "  5010", -1},
               {0, 0, "5010x", -1},  {0, 0, "50100", 0},    {0, 0, "x5010", 0}};
  for (const auto& c : cases) {
    Attach(0, "V1.43", 1, c.number);
    // The system-information bytes are set after Attach, so they are what the command-19 answer
    // carries.
    CKavlibTestAccess::SystemInfo(library)[kSysInfoLayoutSelect] =
        static_cast<uint8_t>(c.layout_select);
    CKavlibTestAccess::SystemInfo(library)[kSysInfoLayoutFlag] =
        static_cast<uint8_t>(c.layout_flag);
    EXPECT_EQ(kavcmd::GetParameterLayout(library), c.layout) << c.number << " " << c.layout_select;
    EXPECT_EQ(kavcmd::GetParameterLayout(library), c.layout);
    // No layout is cached: each call sends its own command 19.
    EXPECT_EQ(Codes(), (std::vector<int>{19, 19})) << "the layout is asked for every time";
  }
  // Without an answer to command 19 there is no layout.
  Attach(0);
  // A failed command 19 (result -7) gives layout -1.
  transport->SetResponder(
      [](const kavtest::SentExchange&) { return kavtest::ScriptedReply::Result(-7); });
  EXPECT_EQ(kavcmd::GetParameterLayout(library), -1);
}

// Each write first sends command 19 to learn the layout, then command 31. The command-31 payload
// is the head with 0x41, a byte 1, the offset low byte then high byte, the length, and the data,
// padded to 1037 bytes. The fixture's block then holds the value at that offset.
TEST_F(ParameterProtocol, SetParameterSendsTheOffsetOfTheLayout) {
  // Parameter 85 lies at a different offset in each layout.
  const int offsets[3] = {791, 3989, 3990};
  for (int layout = 0; layout < 3; ++layout) {
    Attach(layout);
    const uint8_t value = 0x5C;
    ASSERT_EQ(kavcmd::SetParameter(library, 85, &value, 1), KAV_OK);
    ASSERT_EQ(Codes(), (std::vector<int>{19, 31}));
    Bytes expected = Head(0x41);
    // For example, layout 1 puts 3989 = 0x0F95 on the wire as 0x95, 0x0F.
    expected.insert(expected.end(), {1, static_cast<uint8_t>(offsets[layout]),
                                     static_cast<uint8_t>(offsets[layout] >> 8), 1, 0x5C});
    expected.resize(1037, 0);
    EXPECT_EQ(transport->Sent()[1].payload(), expected);
    EXPECT_EQ(block[static_cast<size_t>(offsets[layout])], 0x5C);
  }
  Attach(1);
  const uint8_t port[2] = {0x34, 0x12};
  // Id 76 in layout 1 sits at 3974 = 0x0F86, and its two data bytes go out in the order given.
  ASSERT_EQ(kavcmd::SetParameter(library, 76, port, 2), KAV_OK);
  const Bytes sent = transport->Sent()[1].payload();
  // Bytes 10 to 15 are the ones right after the ten-byte head.
  EXPECT_EQ(Bytes(sent.begin() + 10, sent.begin() + 16), (Bytes{1, 0x86, 0x0F, 2, 0x34, 0x12}));
}

// Null data and a zero or negative length are refused before any command. A length longer than the
// parameter, an id absent from the layout or an unknown id is refused only after command 19,
// because the place depends on the layout.
TEST_F(ParameterProtocol, SetParameterRefusals) {
  Attach(1);
  const uint8_t data[3] = {1, 2, 3};
  struct Case {
    uint32_t id;
    const uint8_t* data;
    int length;
    int status;
    std::vector<int> codes;
  } cases[] = {
      {76, nullptr, 2, KAV_INVALID_ARGUMENT, {}},
      {76, data, 0, KAV_INVALID_ARGUMENT, {}},
      {76, data, -1, KAV_INVALID_ARGUMENT, {}},
      {76, data, 3, KAV_INVALID_ARGUMENT, {19}},  // 3 bytes for a 2-byte parameter
      {74, data, 1, KAV_INVALID_ARGUMENT, {19}},  // not in layout 1
      {90, data, 1, KAV_INVALID_ARGUMENT, {19}},
      {1000, data, 1, KAV_INVALID_ARGUMENT, {19}},
  };
  for (const auto& c : cases) {
    transport->ClearSent();
    EXPECT_EQ(kavcmd::SetParameter(library, c.id, c.data, c.length), c.status) << c.id;
    EXPECT_EQ(Codes(), c.codes) << c.id;
  }
  // Subsystem number "5010" gives layout -1, which turns into KAV_NOT_AVAILABLE after the single
  // command 19.
  Attach(0, "V1.43", 1, "5010");
  EXPECT_EQ(kavcmd::SetParameter(library, 76, data, 2), KAV_NOT_AVAILABLE);
  EXPECT_EQ(Codes(), (std::vector<int>{19}));
  // The firmware version is not checked by a single write; the controller's status is returned.
  Attach(0, "V1.00");
  // The fixture answers writes with this letter, and SetParameter returns it unchanged as its
  // status.
  write_letter = 'E';
  EXPECT_EQ(kavcmd::SetParameter(library, 76, data, 2), 'E');
}

// ---- the data transfer ------------------------------------------------------------

Bytes Chunk(uint16_t number, const Bytes& data) {
  // A chunk is the head with 0x00, a zero byte, the 16-bit chunk number low byte first, the data
  // and a closing zero. A full 512-byte chunk is therefore 10 + 1 + 2 + 512 + 1 = 526 bytes, and
  // chunks are not padded.
  Bytes p = Head(0x00);
  p.push_back(0);
  p.push_back(static_cast<uint8_t>(number));
  p.push_back(static_cast<uint8_t>(number >> 8));
  p.insert(p.end(), data.begin(), data.end());
  p.push_back(0);
  return p;
}

Bytes Pattern(size_t n) {
  Bytes data(n);
  // Stepping by 13 gives neighbouring bytes different values, so a chunk cut at the wrong place
  // changes the bytes compared.
  for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i * 13 + 1);
  return data;
}

// The low 15 bits of the chunk number count chunks from 0, and 0x8000 marks the last one. 1000
// bytes go out as chunk 0x0000 with 512 bytes and chunk 0x8001 with 488 (14 + 488 = 502 bytes). A
// transfer of up to 512 bytes is a single chunk 0x8000.
TEST_F(ParameterProtocol, DataTransferChunks) {
  Attach(0);
  const Bytes data = Pattern(1000);
  ASSERT_EQ(library.WriteParameterData(data.data(), 1000), KAV_OK);
  ASSERT_EQ(transport->Sent().size(), 2u);
  EXPECT_EQ(transport->Sent()[0].payload(), Chunk(0x0000, Bytes(data.begin(), data.begin() + 512)));
  EXPECT_EQ(transport->Sent()[0].payload().size(), 526u);
  EXPECT_EQ(transport->Sent()[1].payload(), Chunk(0x8001, Bytes(data.begin() + 512, data.end())));
  EXPECT_EQ(transport->Sent()[1].payload().size(), 502u);

  transport->ClearSent();
  ASSERT_EQ(library.WriteParameterData(data.data(), 512), KAV_OK);
  ASSERT_EQ(transport->Sent().size(), 1u);
  EXPECT_EQ(transport->Sent()[0].payload(), Chunk(0x8000, Bytes(data.begin(), data.begin() + 512)));

  transport->ClearSent();
  ASSERT_EQ(library.WriteParameterData(data.data(), 1), KAV_OK);
  EXPECT_EQ(transport->Sent()[0].payload(), Chunk(0x8000, {data[0]}));
}

// The first chunk answered with 'F' ends the transfer, and that letter is returned. The length
// checks below refuse before any chunk is sent.
TEST_F(ParameterProtocol, DataTransferStopsAtTheFirstRefusalAndChecksItsLength) {
  Attach(0);
  const Bytes data = Pattern(2000);
  write_letter = 'F';
  EXPECT_EQ(library.WriteParameterData(data.data(), 2000), 'F');
  EXPECT_EQ(transport->Sent().size(), 1u);

  transport->ClearSent();
  EXPECT_EQ(library.WriteParameterData(nullptr, 10), KAV_INVALID_ARGUMENT);
  EXPECT_EQ(library.WriteParameterData(data.data(), 0), KAV_INVALID_ARGUMENT);
  EXPECT_EQ(library.WriteParameterData(data.data(), -5), KAV_INVALID_ARGUMENT);
  // 32768 chunks of 512 bytes is all the 15-bit numbering can carry.
  EXPECT_EQ(library.WriteParameterData(data.data(), 32768 * 512 + 1), KAV_INVALID_ARGUMENT);
  EXPECT_TRUE(transport->Sent().empty());
}

// Adds a temporary directory and helpers for writing a file there and collecting the bytes the
// chunks carried.
class ParameterFile : public kavtest::ParameterControllerTest {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  std::string Write(const std::string& name, const Bytes& data) {
    const std::string path = dir_ + "/" + name;
    // The unnamed stream closes at the end of this statement, so the file is complete before its
    // path is returned.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
    return path;
  }
  // The data bytes of every chunk sent, in order.
  Bytes Transferred() const {
    Bytes all;
    for (const auto& sent : transport->Sent()) {
      const Bytes p = sent.payload();
      // Drops the 13-byte prefix (head, zero byte, two number bytes) and the closing byte of each
      // chunk.
      all.insert(all.end(), p.begin() + 13, p.end() - 1);
    }
    return all;
  }
  // `temp_` is declared before `dir_` and so is constructed first, which `dir_`'s initializer
  // relies on.
  kavtest::TempDir temp_{"kavlib-param"};
  const std::string dir_ = temp_.path();
};

// 3000 bytes are five full chunks of 512 and one of 440, which makes six sends.
TEST_F(ParameterFile, SendsTheFileInChunks) {
  Attach(0);
  const Bytes data = Pattern(3000);
  ASSERT_EQ(library.WriteParameterFile(Write("settings.bin", data).c_str()), KAV_OK);
  EXPECT_EQ(transport->Sent().size(), 6u);
  EXPECT_EQ(Transferred(), data);
}

// The length checks reject without opening the file, while a path that passes them but cannot be
// read as a file gives KAV_FILE_ERROR. An existing but empty file counts as an invalid argument.
TEST_F(ParameterFile, Refusals) {
  Attach(0);
  const std::string empty = Write("empty.bin", {});
  // The directory plus '/' plus 600 characters exceeds the 512-character limit.
  const std::string long_path = dir_ + "/" + std::string(600, 'p');
  // '/' plus 510 characters is 511, just inside the limit, so it reaches the open and fails there.
  const std::string path_511 = "/" + std::string(510, 'q');
  struct Case {
    const char* what;
    const char* path;
    int status;
  } cases[] = {
      {"null", nullptr, KAV_INVALID_ARGUMENT},
      {"empty path", "", KAV_INVALID_ARGUMENT},
      {"empty file", empty.c_str(), KAV_INVALID_ARGUMENT},
      {"missing file", "/nonexistent/settings.bin", KAV_FILE_ERROR},
      {"a directory", dir_.c_str(), KAV_FILE_ERROR},
      {"512 characters or more", long_path.c_str(), KAV_INVALID_ARGUMENT},
      {"511 characters, missing", path_511.c_str(), KAV_FILE_ERROR},
  };
  for (const auto& c : cases) EXPECT_EQ(library.WriteParameterFile(c.path), c.status) << c.what;
  // None of the refusals sends a chunk.
  EXPECT_TRUE(transport->Sent().empty());
}

}  // namespace
