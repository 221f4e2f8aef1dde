// Opening a file in a folder others may write to: made with its mode past the
// umask, narrowed when ours, and refused with the reason when the name is a
// link, not a regular file, a second name, or not ours to use.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/shared_files.h"
#include "tests/support/TempDir.h"

namespace {

using kav::platform::OpenSharedFile;
using kav::platform::SharedFileOwner;

constexpr uid_t kNobody = 65534;

void Write(const std::string& path, const std::string& text, mode_t mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

// A file of nobody's with that mode.
void Owned(const std::string& path, mode_t mode) {
  Write(path, "x", mode);
  ASSERT_EQ(chown(path.c_str(), kNobody, kNobody), 0);
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

TEST(SharedFileTest, AMissingFileIsMadeWithItsModeWhateverTheUmask) {
  kavtest::TempDir dir;
  const mode_t before = umask(077);
  std::string refused;
  const int fd = OpenSharedFile(dir.File("made"), 0644, SharedFileOwner::kOursOrRoot, &refused);
  umask(before);
  ASSERT_GE(fd, 0);
  EXPECT_TRUE(refused.empty());
  EXPECT_EQ(StatOf(dir.File("made")).st_mode & 07777, 0644u);
  close(fd);
}

TEST(SharedFileTest, EachNameThatIsNotAPlainFileOfTheRightOwnerIsRefusedAndLeftAlone) {
  kavtest::TempDir dir;
  const std::string name = dir.File("lock");
  const std::string victim = dir.File("victim");
  struct Case {
    const char* what;
    std::function<void()> plant;
    SharedFileOwner owner;
    const char* refusal;  // empty: taken
    mode_t mode_after;    // of the name, when taken
    bool needs_root;
  } cases[] = {
      {"a link", [&] { ASSERT_EQ(symlink(victim.c_str(), name.c_str()), 0); },
       SharedFileOwner::kAnyUnlessWritableByAll, "is a symbolic link", 0, false},
      {"a FIFO (not waited on)", [&] { ASSERT_EQ(mkfifo(name.c_str(), 0660), 0); },
       SharedFileOwner::kOursOrRoot, "is not a regular file", 0, false},
      {"a second name", [&] { ASSERT_EQ(link(victim.c_str(), name.c_str()), 0); },
       SharedFileOwner::kOursOrRoot, "has more than one name", 0, false},
      {"ours, open to everyone", [&] { Write(name, "x", 0666); },
       SharedFileOwner::kAnyUnlessWritableByAll, "", 0660, false},
      {"another account's", [&] { Owned(name, 0640); }, SharedFileOwner::kOursOrRoot,
       "belongs to another account (uid 65534)", 0, true},
      {"another account's, for the group", [&] { Owned(name, 0660); },
       SharedFileOwner::kAnyUnlessWritableByAll, "", 0660, true},
      {"another account's, writable for everyone", [&] { Owned(name, 0666); },
       SharedFileOwner::kAnyUnlessWritableByAll,
       "was left writable for everyone by another account", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && geteuid() != 0) continue;
    unlink(name.c_str());
    Write(victim, "keep", 0644);
    c.plant();
    std::string refused;
    const int fd = OpenSharedFile(name, 0660, c.owner, &refused);
    if (*c.refusal == '\0') {
      EXPECT_GE(fd, 0) << refused;
      EXPECT_TRUE(refused.empty()) << refused;
      EXPECT_EQ(StatOf(name).st_mode & 07777, c.mode_after);
    } else {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(errno, EPERM);
      EXPECT_NE(refused.find(c.refusal), std::string::npos) << refused;
    }
    if (fd >= 0) close(fd);
    const struct stat st = StatOf(victim);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_size, 4);
  }
}

}  // namespace
