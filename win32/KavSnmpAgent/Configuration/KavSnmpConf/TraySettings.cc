// Reads the settings file through the shared reader, with the tool's own range
// checks on top, and writes back the two keys the tool changes.
#include "TraySettings.h"

#include <sys/stat.h>
#ifdef _WIN32
#include <direct.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "library/settings/SettingsFile.h"
#include "library/settings/SettingsPath.h"
#include "platform/windows.h"

void ReadSettings(TraySettings& settings) {
  settings = TraySettings{};
  const KavSettings defaults = DefaultSettings();
  KavSettings read = defaults;
  if (SettingsPath(settings.path)) ReadSettingsFile(settings.path, &read);
  settings.port = read.Port;
  settings.level = read.NoLevel;
  std::memcpy(settings.community, read.Community, kCommunitySize);
  // The dialog offers only the levels 0 to 4 and ports a proxy can listen on,
  // so anything else shows as the default. These checks are the tool's own:
  // the agent compares whatever level the file gives with the events'
  // severities, so the shared reader passes it on as it is.
  if (settings.port <= 0 || settings.port >= 65535) settings.port = defaults.Port;
  if (settings.level < 0 || settings.level > 4) settings.level = defaults.NoLevel;
}

namespace {

// The settings file's path as this system spells it; the record keeps it with
// backslashes, as the profile functions take it.
std::string SystemPath(const char* path) {
  std::string result = path;
#ifndef _WIN32
  for (char& c : result) {
    if (c == '\\') c = '/';
  }
#endif
  return result;
}

std::string FolderOf(const std::string& path) {
#ifdef _WIN32
  const size_t slash = path.find_last_of("\\/");
#else
  const size_t slash = path.find_last_of('/');
#endif
  return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
}

// Creates `folder` when it is missing, readable by every account (the agent
// usually runs under another one), whatever the umask. Returns 0 or the errno.
// On Windows the folder inherits the Program Files folder's access.
int MakeFolder(const std::string& folder) {
#ifdef _WIN32
  if (_mkdir(folder.c_str()) == 0) return 0;
#else
  if (mkdir(folder.c_str(), 0755) == 0) return chmod(folder.c_str(), 0755) == 0 ? 0 : errno;
#endif
  if (errno != EEXIST) return errno;
  struct stat st {};
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

}  // namespace

bool WriteSettings(const TraySettings& settings, std::string* failure) {
  if (settings.path[0] == '\0') {
    *failure = "The settings could not be written: the program files folder is not known.";
    return false;
  }
  const std::string file = SystemPath(settings.path);
  const std::string snmp_folder = FolderOf(file);          // .../KVADM/SNMP
  const std::string kvadm_folder = FolderOf(snmp_folder);  // .../KVADM
  for (const std::string& folder : {kvadm_folder, snmp_folder}) {
    if (folder.empty()) continue;
    if (int error = MakeFolder(folder); error != 0) {
      *failure = "The settings could not be written to " + file + ": the folder " + folder +
                 " could not be created (" + std::strerror(error) + ").";
      return false;
    }
  }

  char level_text[2] = {static_cast<char>('0' + settings.level), '\0'};
  const LPCSTR keys[] = {"NoLevel", "Community"};
  const LPCSTR values[] = {level_text, settings.community};
  int error = 0;
  if (!KavWritePrivateProfileKeys("SNMP", keys, values, 2, settings.path, &error)) {
    // What the rewrite refuses to replace, in words rather than as the
    // system's text for the errno it is told by.
    if (error == ELOOP) {
      *failure = "The settings could not be written to " + file +
                 ": it is a symbolic link, which Save does not write through.";
    } else if (error == EISDIR || error == EINVAL) {
      *failure = "The settings could not be written to " + file + ": it is not a regular file.";
    } else {
      *failure = "The settings could not be written to " + file + " (" +
                 std::strerror(error != 0 ? error : EIO) + ").";
    }
    return false;
  }
  return true;
}
