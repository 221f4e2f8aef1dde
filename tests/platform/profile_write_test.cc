// What a profile rewrite does to the file itself: the owner, group and mode
// survive it, a new file is created 0640, nothing planted at the temporary
// name or the file's own name is followed, and nothing is left behind when
// the rewrite fails or is refused.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing.h"
#include "platform/windows.h"
#include "tests/support/TempDir.h"

namespace {

constexpr uid_t kNobody = 65534;  // nobody and nogroup on every Debian machine
constexpr gid_t kNogroup = 65534;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void WriteAll(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::set<std::string> Names(const std::string& folder) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

struct stat LinkStat(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

// Sets the two keys the tray tool saves; 0 or the errno.
int Save(const std::string& path) {
  const LPCSTR keys[] = {"NoLevel", "Community"};
  const LPCSTR values[] = {"2", "saved"};
  int error = -1;
  return KavWritePrivateProfileKeys("SNMP", keys, values, 2, path.c_str(), &error) ? 0 : error;
}

const char kBefore[] = "; kept\n[SNMP]\nNoLevel=4\nCommunity=old\n[HTTPPROXY]\nPort=81\n";
const char kAfter[] = "; kept\n[SNMP]\nNoLevel=2\nCommunity=saved\n[HTTPPROXY]\nPort=81\n";

#define REQUIRE_ROOT() \
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files away"

// A save by root keeps whatever owner, group and mode the file had.
TEST(ProfileWriteTest, OwnerGroupAndModeSurviveASave) {
  REQUIRE_ROOT();
  kavtest::TempDir dir;
  const struct {
    uid_t owner;
    gid_t group;
    mode_t mode;
  } cases[] = {
      {0, kNogroup, 0640},
      {0, 0, 0600},
      {kNobody, kNogroup, 0664},
      {0, kNogroup, 02640},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.owner) + ":" + std::to_string(c.group) + " " +
                 std::to_string(c.mode));
    const std::string path = dir.File("KavSnmp.ini");
    WriteAll(path, kBefore);
    ASSERT_EQ(chown(path.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    ASSERT_EQ(Save(path), 0);
    EXPECT_EQ(ReadAll(path), kAfter);
    struct stat st = LinkStat(path);
    EXPECT_EQ(st.st_uid, c.owner);
    EXPECT_EQ(st.st_gid, c.group);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"KavSnmp.ini"});
  }
}

// A first save creates the file for its owner and group only, whatever the
// umask: it holds the community.
TEST(ProfileWriteTest, AFirstSaveCreatesTheFile0640) {
  kavtest::TempDir dir;
  for (mode_t mask : {0000, 0022, 0077}) {
    SCOPED_TRACE(mask);
    const std::string path = dir.File("new" + std::to_string(mask) + ".ini");
    const mode_t before = umask(mask);
    const int error = Save(path);
    umask(before);
    ASSERT_EQ(error, 0);
    EXPECT_EQ(LinkStat(path).st_mode & 07777, 0640u);
    EXPECT_EQ(LinkStat(path).st_uid, geteuid());
  }
}

// Runs `save` in a child process as nobody (with the given extra groups) and
// returns its result: 0, or the errno of the failed save.
int SaveAsNobody(const std::vector<gid_t>& groups, const std::function<int()>& save) {
  pid_t child = fork();
  if (child == 0) {
    if (setgroups(groups.size(), groups.data()) != 0 || setgid(kNogroup) != 0 ||
        setuid(kNobody) != 0) {
      _exit(255);
    }
    _exit(std::min(save(), 254));
  }
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status));
  return WEXITSTATUS(status);
}

// A caller that may not give the file away (here nobody, in a folder it may
// write) becomes its owner; it keeps the group when it belongs to it, and
// otherwise the group loses its access instead of nogroup gaining it. A file
// it cannot read is refused rather than rewritten without its other lines.
TEST(ProfileWriteTest, ACallerThatMayNotGiveTheFileAwayKeepsWhatItCan) {
  REQUIRE_ROOT();
  const struct group* users = getgrnam("users");
  if (users == nullptr) GTEST_SKIP() << "no group users";
  const gid_t group = users->gr_gid;
  kavtest::TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  const std::string path = dir.File("KavSnmp.ini");
  const struct {
    const char* what;
    mode_t mode;
    std::vector<gid_t> groups;  // of the caller, besides nogroup
    int error;
    gid_t group_after;
    mode_t mode_after;
  } cases[] = {
      {"member of the group", 0664, {group}, 0, group, 0664},
      {"outside the group", 0664, {}, 0, kNogroup, 0604},
      {"set-id bits", 06664, {group}, 0, group, 0664},
      {"file it cannot read", 0600, {group}, EACCES, group, 0600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(path);
    WriteAll(path, kBefore);
    ASSERT_EQ(chown(path.c_str(), 0, group), 0);
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    EXPECT_EQ(SaveAsNobody(c.groups, [&] { return Save(path); }), c.error);
    struct stat st = LinkStat(path);
    EXPECT_EQ(st.st_uid, c.error == 0 ? kNobody : 0);
    EXPECT_EQ(st.st_gid, c.group_after);
    EXPECT_EQ(st.st_mode & 07777, c.mode_after);
    EXPECT_EQ(ReadAll(path), c.error == 0 ? kAfter : kBefore);
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"KavSnmp.ini"});
  }
}

// Whatever is planted at the temporary file's name, a link to a file or a
// link to nowhere, is neither written through nor removed: the save takes
// another name.
TEST(ProfileWriteTest, APlantedLinkAtTheTemporaryNameIsNotFollowed) {
  kavtest::TempDir dir;
  const std::string path = dir.File("KavSnmp.ini");
  const std::string planted = path + ".tmpPLANT";
  const struct {
    const char* what;
    bool target_exists;
  } cases[] = {{"link to a file", true}, {"link to nowhere", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string target = dir.File("target");
    std::filesystem::remove(target);
    if (c.target_exists) WriteAll(target, "not to be touched\n");
    WriteAll(path, kBefore);
    std::filesystem::remove(planted);
    ASSERT_EQ(symlink(target.c_str(), planted.c_str()), 0);
    KavTestSetProfileTempSuffix(".tmpPLANT");
    ASSERT_EQ(Save(path), 0);
    EXPECT_EQ(ReadAll(path), kAfter);
    EXPECT_TRUE(S_ISLNK(LinkStat(planted).st_mode));
    EXPECT_TRUE(S_ISREG(LinkStat(path).st_mode));
    if (c.target_exists) {
      EXPECT_EQ(ReadAll(target), "not to be touched\n");
    } else {
      EXPECT_FALSE(std::filesystem::exists(target));
    }
    std::set<std::string> expected = {"KavSnmp.ini", "KavSnmp.ini.tmpPLANT"};
    if (c.target_exists) expected.insert("target");
    EXPECT_EQ(Names(dir.path()), expected);
  }
  KavTestSetProfileTempSuffix(nullptr);
}

// What is at the file's own name is rewritten only when it is a regular file:
// a symbolic link (which a save could be steered through), a folder, a FIFO
// (which would block the save) or a file too large to be read back is refused
// with the reason, and left exactly as it was.
TEST(ProfileWriteTest, AnythingButARegularFileAtTheNameIsRefusedAndLeftAlone) {
  kavtest::TempDir dir;
  const std::string path = dir.File("KavSnmp.ini");
  const std::string target = dir.File("elsewhere.ini");
  const std::string large =
      std::string(kBefore) + ";" + std::string(KAV_PROFILE_MAX_BYTES, 'x') + "\n";
  const struct {
    const char* what;
    std::function<void()> make;
    int error;
    DWORD last_error;
  } cases[] = {
      {"link to a settings file", [&] { ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0); },
       ELOOP, ERROR_BAD_FILE_TYPE},
      {"link to nowhere", [&] { ASSERT_EQ(symlink(dir.File("none").c_str(), path.c_str()), 0); },
       ELOOP, ERROR_BAD_FILE_TYPE},
      {"folder", [&] { ASSERT_EQ(mkdir(path.c_str(), 0755), 0); }, EISDIR, ERROR_BAD_FILE_TYPE},
      {"FIFO", [&] { ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, EINVAL, ERROR_BAD_FILE_TYPE},
      {"file too large", [&] { WriteAll(path, large); }, EFBIG, ERROR_FILE_TOO_LARGE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(path);
    WriteAll(target, kBefore);
    c.make();
    const struct stat before = LinkStat(path);
    SetLastError(0);
    EXPECT_EQ(Save(path), c.error);
    EXPECT_EQ(GetLastError(), c.last_error);
    const struct stat after = LinkStat(path);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(ReadAll(target), kBefore);
    if (c.error == EFBIG) EXPECT_EQ(ReadAll(path), large);
    EXPECT_EQ(Names(dir.path()), (std::set<std::string>{"KavSnmp.ini", "elsewhere.ini"}));
  }
}

// A rewrite that fails after its new file was written leaves the old file and
// no temporary file.
TEST(ProfileWriteTest, AFailedRewriteLeavesNothingBehind) {
  kavtest::TempDir dir;
  const std::string path = dir.File("KavSnmp.ini");
  WriteAll(path, kBefore);
  for (int error : {ENOSPC, EIO}) {
    KavTestSetProfileWriteFault(0, error);
    EXPECT_EQ(Save(path), error);
    EXPECT_EQ(ReadAll(path), kBefore);
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"KavSnmp.ini"});
  }
  KavTestSetProfileWriteFault(-1, 0);
}

}  // namespace
