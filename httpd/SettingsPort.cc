// Reading the proxy port from the settings file; see SettingsPort.h.
#include "httpd/SettingsPort.h"

#include "platform/windows.h"
#include "win32/KavSnmpAgent/SettingsPath.h"

namespace kavhttpd {

// The agent's own rule, so that kavhttpd reads the file the agent reads and
// the tray tool writes.
std::string SettingsFilePath() {
  char path[MAX_PATH] = {};
  return SettingsPath(path) ? path : "";
}

int ReadSettingsPort(std::string* note) {
  note->clear();
  const std::string path = SettingsFilePath();
  if (path.empty()) {
    *note = "program files folder unknown; using port 81";
    return kDefaultProxyPort;
  }
  // Read as signed: the profile function returns the value's bits unsigned.
  const int port = static_cast<int>(
      GetPrivateProfileIntA("HTTPPROXY", "Port", kDefaultProxyPort, path.c_str()));
  if (port < 1 || port > 65534) {
    *note = "[HTTPPROXY] Port=" + std::to_string(port) + " is outside 1 to 65534; using 81";
    return kDefaultProxyPort;
  }
  return port;
}

}  // namespace kavhttpd
