// Reading the proxy port from the settings file; see SettingsPort.h.
#include "httpd/SettingsPort.h"

#include <cstdio>

#include "platform/windows.h"

namespace kavhttpd {

std::string SettingsFilePath() {
  char folder[MAX_PATH] = {};
  if (SHGetFolderPathA(nullptr, CSIDL_PROGRAM_FILES, nullptr, 0, folder) != S_OK) return "";
  folder[MAX_PATH - 1] = '\0';
  char path[MAX_PATH];
  int n = std::snprintf(path, sizeof path, "%s\\%s", folder, "KVADM\\SNMP\\KavSnmp.ini");
  if (n <= 0 || n >= MAX_PATH) return "";
  return path;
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
