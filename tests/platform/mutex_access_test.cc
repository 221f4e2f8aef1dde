// Who may open a named mutex: its files are open to owner and group only, a
// file left open to others is narrowed or refused, an account outside the
// group cannot open it, and the default directory is made private.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library/transport/WinIoctlInterface.h"
#include "platform/testing.h"
#include "platform/windows.h"
#include "tests/support/TempDir.h"

namespace {

constexpr uid_t kNobody = 65534;
constexpr gid_t kNogroup = 65534;
// Port 7's mutex, as the library names it.
const std::string kPort7Mutex = std::string(kPortMutexPrefix) + "7";
const char* const kName = kPort7Mutex.c_str();

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
}

// The files the platform keeps for the mutexes in a directory.
std::vector<std::string> MutexFiles(const std::string& dir) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    files.push_back(entry.path().string());
  return files;
}

// Runs `body` in a child process as nobody/nogroup, outside every other group;
// the child's exit status is body's result (0 for success).
int AsNobody(const std::function<int()>& body) {
  pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kNogroup) != 0 || setuid(kNobody) != 0) _exit(100);
    _exit(body());
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

class MutexAccessTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("KAV_IPC_DIR", dir_.path().c_str(), 1); }
  void TearDown() override { unsetenv("KAV_IPC_DIR"); }
  static void NeedRoot() {
    if (geteuid() != 0) GTEST_SKIP() << "switching to another account needs root";
  }
  kavtest::TempDir dir_;
};

TEST_F(MutexAccessTest, FilesAreOpenToOwnerAndGroupOnlyWhateverTheUmask) {
  for (mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    const mode_t before = umask(mask);
    HANDLE mutex = CreateMutexA(nullptr, FALSE, kName);
    umask(before);
    ASSERT_NE(mutex, nullptr);
    const std::vector<std::string> files = MutexFiles(dir_.path());
    ASSERT_FALSE(files.empty());
    for (const std::string& file : files) EXPECT_EQ(ModeOf(file) & 07777, 0660u) << file;
    CloseHandle(mutex);
    for (const std::string& file : files) std::filesystem::remove(file);
  }
}

TEST_F(MutexAccessTest, OwnFileOpenToOthersIsNarrowed) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, kName);
  ASSERT_NE(mutex, nullptr);
  CloseHandle(mutex);
  for (const std::string& file : MutexFiles(dir_.path())) chmod(file.c_str(), 0666);
  mutex = CreateMutexA(nullptr, FALSE, kName);
  ASSERT_NE(mutex, nullptr);
  for (const std::string& file : MutexFiles(dir_.path()))
    EXPECT_EQ(ModeOf(file) & 07777, 0660u) << file;
  EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

TEST_F(MutexAccessTest, LinkInPlaceOfAMutexFileIsRefused) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, kName);
  ASSERT_NE(mutex, nullptr);
  CloseHandle(mutex);
  const std::string victim = dir_.File("victim");
  {
    int fd = open(victim.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "keep", 4), 4);
    close(fd);
  }
  for (const std::string& file : MutexFiles(dir_.path())) {
    if (file == victim) continue;
    std::filesystem::remove(file);
    std::filesystem::create_symlink(victim, file);
  }
  EXPECT_EQ(CreateMutexA(nullptr, FALSE, kName), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(ModeOf(victim) & 07777, 0644u);
  EXPECT_EQ(std::filesystem::file_size(victim), 4u) << "the link's target is left alone";
}

TEST_F(MutexAccessTest, AccountOutsideTheGroupCannotOpenIt) {
  NeedRoot();
  // Anyone may pass through the directory: only the files' mode keeps nobody out.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0711), 0);
  HANDLE mutex = CreateMutexA(nullptr, FALSE, kName);
  ASSERT_NE(mutex, nullptr);
  for (const std::string& file : MutexFiles(dir_.path()))
    EXPECT_EQ(ModeOf(file) & 07777, 0660u) << file;
  EXPECT_EQ(AsNobody([] {
              HANDLE other = CreateMutexA(nullptr, FALSE, kName);
              if (other != nullptr) return 1;
              return GetLastError() == ERROR_ACCESS_DENIED ? 0 : 2;
            }),
            0);
  CloseHandle(mutex);
}

TEST_F(MutexAccessTest, FileThatAnotherAccountLeftOpenToEveryoneIsRefused) {
  NeedRoot();
  // A directory everyone may write to, like /dev/shm: another account gets
  // there first and leaves the files open to all.
  ASSERT_EQ(chmod(dir_.path().c_str(), 01777), 0);
  ASSERT_EQ(AsNobody([this] {
              HANDLE squatted = CreateMutexA(nullptr, FALSE, kName);
              if (squatted == nullptr) return 1;
              for (const std::string& file : MutexFiles(dir_.path())) {
                if (chmod(file.c_str(), 0666) != 0) return 2;
              }
              CloseHandle(squatted);
              return 0;
            }),
            0);
  EXPECT_EQ(CreateMutexA(nullptr, FALSE, kName), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  for (const std::string& file : MutexFiles(dir_.path())) {
    EXPECT_EQ(ModeOf(file) & 07777, 0666u) << "not ours to change: " << file;
  }
}

class DefaultIpcDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("KAV_IPC_DIR");
    KavTestSetDefaultIpcDir(ipc_.c_str());
  }
  void TearDown() override { KavTestSetDefaultIpcDir(nullptr); }
  kavtest::TempDir root_;
  const std::string ipc_ = root_.File("run/kavor/ipc");
};

TEST_F(DefaultIpcDirTest, IsMadeWhenMissingForTheDriversGroupOnly) {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, kName);
  ASSERT_NE(mutex, nullptr);
  struct stat st {};
  ASSERT_EQ(stat(ipc_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 02770u);
  EXPECT_EQ(ModeOf(root_.File("run/kavor")) & 07777, 0755u);
  const group* drivers = getgrnam("kavor");
  if (drivers == nullptr) {
    EXPECT_EQ(st.st_gid, getegid()) << "without the group: the creator's";
  } else if (geteuid() == 0) {
    EXPECT_EQ(st.st_gid, drivers->gr_gid);
  }
  // The files inherit the directory's group.
  for (const std::string& file : MutexFiles(ipc_)) {
    struct stat fst {};
    ASSERT_EQ(stat(file.c_str(), &fst), 0);
    EXPECT_EQ(fst.st_gid, st.st_gid) << file;
    EXPECT_EQ(fst.st_mode & 07777, 0660u) << file;
  }
  EXPECT_EQ(MutexFiles(root_.File("run/kavor")).size(), 1u) << "no staging folder is left behind";
  CloseHandle(mutex);
}

TEST_F(DefaultIpcDirTest, AFolderNamedByKavIpcDirIsNeverMade) {
  const std::string missing = root_.File("missing");
  setenv("KAV_IPC_DIR", missing.c_str(), 1);
  EXPECT_EQ(CreateMutexA(nullptr, FALSE, kName), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(std::filesystem::exists(missing));
  unsetenv("KAV_IPC_DIR");
}

}  // namespace
