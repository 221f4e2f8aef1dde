// Reading private profile files safely: only regular files of bounded size,
// never blocking, never half a file that another program rewrites in place,
// and the last error telling whether the file itself was read.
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
#include "temp_dir.h"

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
  TempDir dir;
  const std::string good = "[SNMP]\nNoLevel=3\nCommunity=secret\n";
  WriteAll(dir.File("good.ini"), good);
  WriteAll(dir.File("limit.ini"), good + ";" + std::string(KAV_PROFILE_MAX_BYTES - good.size() - 2, 'x') + "\n");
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
  TempDir dir;
  const std::string path = dir.File("KavSnmp.ini");
  auto content = [](int level) {
    return "[HTTPPROXY]\nPort=81\n[SNMP]\nNoLevel=" + std::to_string(level) +
           "\nCommunity=secret" + std::to_string(level) + "\n";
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

// A file just truncated may be half-way through a rewrite in place: it
// counts as unreadable until it has been left alone for a second, and is then
// read as empty.
TEST(ProfileReadTest, AnEmptyFileIsBelievedOnceItHasSettled) {
  TempDir dir;
  const std::string path = dir.File("KavSnmp.ini");
  RewriteInPlace(path, "");
  Read fresh = ReadBoth(path);
  EXPECT_EQ(fresh.level, -1);
  EXPECT_EQ(fresh.error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  Read settled = ReadBoth(path);
  EXPECT_EQ(settled.level, -1);
  EXPECT_EQ(settled.error, static_cast<DWORD>(ERROR_SUCCESS));
}

}  // namespace
