// Reading the proxy port from the settings file; see SettingsPort.h.
#include "httpd/SettingsPort.h"

#include "library/settings/SettingsPath.h"
#include "platform/display_path.h"
#include "platform/windows.h"

namespace kavhttpd {
namespace {

// The path as the platform's file functions use it, with '/'.
std::string Shown(const std::string& path) {
  char shown[MAX_PATH] = {};
  KavDisplayPathA(path.c_str(), shown, sizeof shown);
  return shown;
}

}  // namespace

// The agent's own rule, so that kavhttpd reads the file the agent reads and
// the tray tool writes.
std::string SettingsFilePath() {
  char path[MAX_PATH] = {};
  return SettingsPath(path) ? path : "";
}

int ReadSettingsPort(std::string* note, std::string* origin) {
  note->clear();
  std::string unused;
  if (origin == nullptr) origin = &unused;
  const std::string path = SettingsFilePath();
  if (path.empty()) {
    *note = "program files folder unknown; using port 81";
    *origin = "(the default: the program files folder is unknown)";
    return kDefaultProxyPort;
  }
  // Read as signed: the profile function returns the value's bits unsigned.
  const int port =
      static_cast<int>(GetPrivateProfileIntA("HTTPPROXY", "Port", kDefaultProxyPort, path.c_str()));
  const DWORD read_error = GetLastError();
  // The profile function hands back the default it is given when the file
  // cannot be read, or the section or key is missing, or the value is empty:
  // asked again with another default, it tells those from a Port=81 of the
  // file. Only an 81 is asked about, so a file replaced between the two reads
  // never turns a port it gave into the default.
  const bool defaulted =
      port == kDefaultProxyPort &&
      static_cast<int>(GetPrivateProfileIntA("HTTPPROXY", "Port", 0, path.c_str())) != port;
  if (defaulted) {
    const std::string shown = Shown(path);
    if (read_error == ERROR_FILE_NOT_FOUND || read_error == ERROR_PATH_NOT_FOUND)
      *origin = "(the default: there is no " + shown + ")";
    else if (read_error == ERROR_ACCESS_DENIED)
      *origin = "(the default: " + shown + " may not be read by this account)";
    else if (read_error != ERROR_SUCCESS)
      *origin =
          "(the default: " + shown + " cannot be read, error " + std::to_string(read_error) + ")";
    else
      *origin = "(the default: " + shown + " has no [HTTPPROXY] Port)";
    return kDefaultProxyPort;
  }
  if (port < 1 || port > 65534) {
    *note = "[HTTPPROXY] Port=" + std::to_string(port) + " is outside 1 to 65534; using 81";
    *origin = "(the default: [HTTPPROXY] Port in " + Shown(path) + " is outside 1 to 65534)";
    return kDefaultProxyPort;
  }
  *origin = "from " + Shown(path);
  return port;
}

}  // namespace kavhttpd
