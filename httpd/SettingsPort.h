// The HTTP proxy port of the shared settings file: [HTTPPROXY] Port of
// KavSnmp.ini in KVADM\SNMP below the program files folder.
#pragma once

#include <string>

namespace kavhttpd {

inline constexpr int kDefaultProxyPort = 81;

// The port to serve. A missing file or key gives 81; a value outside 1 to
// 65534 is taken as 81 too, as the tray tool takes it, and *note says so.
// *origin (when given) says where the port came from, for the log: "from
// FILE", or why it is the default ("the default: FILE has no [HTTPPROXY]
// Port", ...).
int ReadSettingsPort(std::string* note, std::string* origin = nullptr);

// The settings file's path; empty when the program files folder is unknown.
std::string SettingsFilePath();

}  // namespace kavhttpd
