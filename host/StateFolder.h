// kavsnmpd's private state folder: TMPDIR/kavsnmpd-XXXXXX, which Net-SNMP's
// library is pointed at instead of the system's SNMP folders (nothing is
// saved there). The kavsnmpd that made it holds an exclusive flock on the
// folder for as long as it lives; a folder of that name that is ours and that
// nobody holds was left by a kavsnmpd that was killed, and the next start
// removes it.
#pragma once

#include <string>
#include <vector>

namespace kavhost {

class StateFolder {
 public:
  StateFolder() = default;
  StateFolder(const StateFolder&) = delete;
  StateFolder& operator=(const StateFolder&) = delete;
  ~StateFolder();

  // Makes and locks a new folder in `parent`. False with *error on failure.
  bool Create(const std::string& parent, std::string* error);
  // Removes the folder and its contents and lets go of it.
  void Remove();
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// Removes from `parent` the folders named kavsnmpd-XXXXXX (six letters or
// digits) that belong to this account and that no live kavsnmpd holds, with
// what they hold. Links are never followed, and folders of other accounts,
// links, files and other names are left alone. Returns the folders removed.
std::vector<std::string> RemoveStaleStateFolders(const std::string& parent);

}  // namespace kavhost
