// The settings file's path from the program files folder (shell folder 38),
// looked up through "shfolder.dll" at run time.
#include "library/settings/SettingsPath.h"

#include <cstdio>
#include <cstring>

#include "platform/windows.h"

namespace {
constexpr const char* kSettingsFile = "KVADM\\SNMP\\KavSnmp.ini";
}

namespace {

// One look-up of the settings file's path.
bool LookUpSettingsPath(char (&path)[MAX_PATH]) {
  path[0] = '\0';
  HMODULE shell = LoadLibraryA("shfolder.dll");
  if (shell == nullptr) return false;
  bool ok = false;
  // Through a plain function pointer type: the symbol's own type is known only here.
  auto lookup = reinterpret_cast<PFNSHGETFOLDERPATHA>(
      reinterpret_cast<void (*)()>(GetProcAddress(shell, "SHGetFolderPathA")));
  char folder[MAX_PATH] = {};
  if (lookup != nullptr && lookup(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0, folder) == S_OK) {
    folder[MAX_PATH - 1] = '\0';
    int n = std::snprintf(path, MAX_PATH, "%s\\%s", folder, kSettingsFile);
    ok = n > 0 && n < MAX_PATH;
    if (!ok) path[0] = '\0';
  }
  FreeLibrary(shell);
  return ok;
}

}  // namespace

bool SettingsPath(char (&path)[MAX_PATH]) {
#ifdef _WIN32
  // On Windows a look-up takes the loader lock (LoadLibraryA, and the shell
  // folder functions themselves). The agent's unload holds that lock while it
  // waits for its event thread, which reads the settings between events: a
  // look-up there would hold the unload up for its whole bound. The program
  // files folder does not move while a program runs, so it is looked up once,
  // by the first caller (the agent's start-up, before its threads exist).
  struct Found {
    bool ok;
    char path[MAX_PATH];
  };
  static const Found found = [] {
    Found f{};
    f.ok = LookUpSettingsPath(f.path);
    return f;
  }();
  std::memcpy(path, found.path, MAX_PATH);
  return found.ok;
#else
  return LookUpSettingsPath(path);
#endif
}
