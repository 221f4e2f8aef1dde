// A fresh folder for one test, /tmp/NAME-XXXXXX, removed with everything in it
// when the object goes. It is made under /tmp rather than $TMPDIR so that the
// unix socket paths tests create inside it stay short. KAVIT_KEEP=1 keeps the
// folders (logs, configuration) for a post-mortem.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace kavtest {

class TempDir {
 public:
  explicit TempDir(const std::string& name = "kavtest") {
    std::string pattern = "/tmp/" + name + "-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    if (path_.empty()) return;
    const char* keep = std::getenv("KAVIT_KEEP");
    if (keep != nullptr && std::strcmp(keep, "1") == 0) {
      std::fprintf(stderr, "kept %s\n", path_.c_str());
      return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Empty when the folder could not be made.
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace kavtest
