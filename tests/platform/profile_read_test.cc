// Reading private profile files safely: only regular files of bounded size,
// never blocking, never half a file that another program rewrites in place
// (even one whose writer stalls mid-line), and the last error telling whether
// the file itself was read.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/windows.h"
#include "tests/support/TempDir.h"

namespace {

void WriteAll(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// Like an editor that saves in place: truncate, then write.
void RewriteInPlace(const std::string& path, const std::string& content) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  close(fd);
}

struct Read {
  int level;
  DWORD error;
  std::string community;
  DWORD community_error;
};

Read ReadBoth(const std::string& path) {
  Read r;
  SetLastError(12345);
  r.level = static_cast<int>(GetPrivateProfileIntA("SNMP", "NoLevel", -1, path.c_str()));
  r.error = GetLastError();
  char buffer[64];
  SetLastError(12345);
  GetPrivateProfileStringA("SNMP", "Community", "dflt", buffer, sizeof buffer, path.c_str());
  r.community = buffer;
  r.community_error = GetLastError();
  return r;
}

// Reads on another thread; a read still blocked after five seconds fails the
// test, and `release` then lets it go so the test can end.
Read ReadWithin5s(const std::string& path, const std::function<void()>& release) {
  std::atomic<bool> done{false};
  Read result{};
  std::thread reader([&] {
    result = ReadBoth(path);
    done = true;
  });
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(done.load()) << "the read blocked";
  if (!done) release();
  reader.join();
  return result;
}

TEST(ProfileReadTest, OnlyRegularFilesOfBoundedSizeAreRead) {
  kavtest::TempDir dir;
  const std::string good = "[SNMP]\nNoLevel=3\nCommunity=secret\n";
  WriteAll(dir.File("good.ini"), good);
  WriteAll(dir.File("limit.ini"),
           good + ";" + std::string(KAV_PROFILE_MAX_BYTES - good.size() - 2, 'x') + "\n");
  WriteAll(dir.File("large.ini"), good + ";" + std::string(KAV_PROFILE_MAX_BYTES, 'x') + "\n");
  ASSERT_EQ(mkfifo(dir.File("fifo.ini").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/zero", dir.File("zero.ini").c_str()), 0);
  ASSERT_EQ(symlink(dir.File("good.ini").c_str(), dir.File("link.ini").c_str()), 0);
  ASSERT_EQ(mkdir(dir.File("folder.ini").c_str(), 0700), 0);
  struct {
    const char* name;
    int level;
    const char* community;
    DWORD error;
  } cases[] = {
      {"good.ini", 3, "secret", ERROR_SUCCESS},
      {"link.ini", 3, "secret", ERROR_SUCCESS},
      {"limit.ini", 3, "secret", ERROR_SUCCESS},
      {"large.ini", -1, "dflt", ERROR_FILE_TOO_LARGE},
      {"fifo.ini", -1, "dflt", ERROR_BAD_FILE_TYPE},
      {"zero.ini", -1, "dflt", ERROR_BAD_FILE_TYPE},
      {"folder.ini", -1, "dflt", ERROR_BAD_FILE_TYPE},
      {"absent.ini", -1, "dflt", ERROR_FILE_NOT_FOUND},
      {"absent/x.ini", -1, "dflt", ERROR_FILE_NOT_FOUND},
      {"good.ini/x.ini", -1, "dflt", ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File(c.name);
    Read r = ReadWithin5s(path, [&] {
      int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) close(fd);
    });
    EXPECT_EQ(r.level, c.level);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.community, c.community);
    EXPECT_EQ(r.community_error, c.error);
  }
  // A FIFO that blocked nothing leaves nothing blocked once it is gone.
  ASSERT_EQ(unlink(dir.File("fifo.ini").c_str()), 0);
  WriteAll(dir.File("fifo.ini"), good);
  EXPECT_EQ(ReadWithin5s(dir.File("fifo.ini"), [] {}).level, 3);
}

// A reader never sees the moment between the truncation and the write of a
// rewrite in place, whether the content changes or stays the same.
TEST(ProfileReadTest, RewritesInPlaceAreNeverReadHalfWay) {
  kavtest::TempDir dir;
  const std::string path = dir.File("KavSnmp.ini");
  auto content = [](int level) {
    return "[HTTPPROXY]\nPort=81\n[SNMP]\nNoLevel=" + std::to_string(level) + "\nCommunity=secret" +
           std::to_string(level) + "\n";
  };
  WriteAll(path, content(1));
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop; ++i) {
      RewriteInPlace(path, content(1 + (i / 50) % 2));  // the level changes every half second
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  int reads = 0;
  int torn = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < until) {
    Read r = ReadBoth(path);
    ++reads;
    bool whole = (r.level == 1 || r.level == 2) && r.error == ERROR_SUCCESS &&
                 r.community.rfind("secret", 0) == 0 && r.community_error == ERROR_SUCCESS;
    if (!whole) {
      ++torn;
      ADD_FAILURE() << "level " << r.level << " error " << r.error << " community " << r.community;
    }
  }
  stop = true;
  writer.join();
  EXPECT_GT(reads, 50);
  EXPECT_EQ(torn, 0);
}

// A writer that stalls for 300 ms half-way through a rewrite in place, in the
// middle of a line: every read gives the old file, the new one, or nothing
// (still being rewritten), never the half; once the writer is done the new
// file is read.
TEST(ProfileReadTest, AWriterStallingMidLineIsNeverReadHalfWay) {
  kavtest::TempDir dir;
  const std::string path = dir.File("KavSnmp.ini");
  auto content = [](int level) {
    return "[HTTPPROXY]\nPort=81\n[SNMP]\nNoLevel=" + std::to_string(level) + "\nCommunity=secret" +
           std::to_string(level) + "\n";
  };
  WriteAll(path, content(1));
  const std::string next = content(2);
  const size_t cuts[] = {next.find("NoL") + 3, next.find("=secret") + 4, next.size() - 1};
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (size_t cut : cuts) {
      int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
      if (fd < 0) break;
      EXPECT_EQ(write(fd, next.data(), cut), static_cast<ssize_t>(cut));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      EXPECT_EQ(write(fd, next.data() + cut, next.size() - cut),
                static_cast<ssize_t>(next.size() - cut));
      close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    done = true;
  });
  int reads = 0;
  while (!done) {
    Read r = ReadBoth(path);
    ++reads;
    const bool level_whole = ((r.level == 1 || r.level == 2) && r.error == ERROR_SUCCESS) ||
                             (r.level == -1 && r.error == ERROR_SHARING_VIOLATION);
    const bool community_whole =
        ((r.community == "secret1" || r.community == "secret2") &&
         r.community_error == ERROR_SUCCESS) ||
        (r.community == "dflt" && r.community_error == ERROR_SHARING_VIOLATION);
    EXPECT_TRUE(level_whole && community_whole)
        << "level " << r.level << " error " << r.error << " community " << r.community << " error "
        << r.community_error;
  }
  writer.join();
  EXPECT_GT(reads, 3);
  Read after = ReadBoth(path);
  EXPECT_EQ(after.level, 2);
  EXPECT_EQ(after.community, "secret2");
}

// A file just truncated, or cut off in the middle of a line, may be half-way
// through a rewrite in place: it counts as unreadable until it has been left
// alone for a second, and is then read as it is. A complete file is read at
// once, and KavGetPrivateProfileValues tells whether it had settled.
TEST(ProfileReadTest, AnUnfinishedFileIsBelievedOnceItHasSettled) {
  kavtest::TempDir dir;
  const struct {
    const char* name;
    const char* content;
    int settled_level;  // read once settled
  } cases[] = {
      {"empty.ini", "", -1},
      {"cut.ini", "[SNMP]\nNoLevel=4\nCommunity=sec", 4},
      {"cut-crlf.ini", "[SNMP]\r\nNoLevel=3\r", 3},
      {"whole.ini", "[SNMP]\nNoLevel=2\n", 2},
  };
  KavProfileValue level = {"SNMP", "NoLevel", nullptr, 0, -1, 0, FALSE};
  BOOL settled = TRUE;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RewriteInPlace(dir.File(c.name), c.content);
    const bool whole = std::string(c.name) == "whole.ini";
    Read fresh = ReadBoth(dir.File(c.name));
    EXPECT_EQ(fresh.level, whole ? c.settled_level : -1);
    EXPECT_EQ(fresh.error, whole ? ERROR_SUCCESS : static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    if (whole) {
      ASSERT_EQ(KavGetPrivateProfileValues(dir.File(c.name).c_str(), &level, 1, &settled),
                static_cast<DWORD>(ERROR_SUCCESS));
      EXPECT_FALSE(settled);
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(KAV_PROFILE_SETTLE_MS + 100));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Read settled_read = ReadBoth(dir.File(c.name));
    EXPECT_EQ(settled_read.level, c.settled_level);
    EXPECT_EQ(settled_read.error, static_cast<DWORD>(ERROR_SUCCESS));
  }
  ASSERT_EQ(KavGetPrivateProfileValues(dir.File("whole.ini").c_str(), &level, 1, &settled),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_TRUE(settled);
}

// Several keys from one read: each value as the single-key readers give it,
// whether the key is there, and what a file that cannot be read leaves.
TEST(ProfileReadTest, SeveralValuesComeFromOneRead) {
  kavtest::TempDir dir;
  const std::string path = dir.File("KavSnmp.ini");
  WriteAll(path, "[SNMP]\nNoLevel=7x\nCommunity = \"pub lic\"\nEmpty=\n");
  char community[5] = {};
  char empty[8] = {'x'};
  char missing[8] = {'x'};
  KavProfileValue values[] = {
      {"snmp", "NOLEVEL", nullptr, 0, -1, 0, FALSE},
      {"SNMP", "Community", community, sizeof community, -1, 0, FALSE},
      {"SNMP", "Empty", empty, sizeof empty, 9, 0, FALSE},
      {"HTTPPROXY", "Port", missing, sizeof missing, 81, 0, FALSE},
  };
  SetLastError(12345);
  EXPECT_EQ(KavGetPrivateProfileValues(path.c_str(), values, 4, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_TRUE(values[0].found);
  EXPECT_EQ(values[0].number, 7u);
  EXPECT_TRUE(values[1].found);
  EXPECT_STREQ(community, "pub ");  // cut to the buffer, as GetPrivateProfileStringA cuts it
  EXPECT_TRUE(values[2].found);
  EXPECT_STREQ(empty, "");
  EXPECT_EQ(values[2].number, 9u);  // an empty value gives the default
  EXPECT_FALSE(values[3].found);
  EXPECT_STREQ(missing, "");
  EXPECT_EQ(values[3].number, 81u);

  BOOL settled = TRUE;
  EXPECT_EQ(KavGetPrivateProfileValues(dir.File("absent.ini").c_str(), values, 4, &settled),
            static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_FALSE(settled);
  for (const KavProfileValue& v : values) EXPECT_FALSE(v.found) << v.key;
  EXPECT_EQ(values[0].number, static_cast<UINT>(-1));
  EXPECT_STREQ(community, "");

  KavProfileValue unnamed = {"SNMP", nullptr, nullptr, 0, 0, 0, FALSE};
  KavProfileValue no_buffer = {"SNMP", "Community", nullptr, 8, 0, 0, FALSE};
  EXPECT_EQ(KavGetPrivateProfileValues(path.c_str(), &unnamed, 1, nullptr),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(KavGetPrivateProfileValues(path.c_str(), &no_buffer, 1, nullptr),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(KavGetPrivateProfileValues(nullptr, values, 1, nullptr),
            static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
