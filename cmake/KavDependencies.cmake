# The system libraries the programs build on, each looked up once here for the
# whole tree. The C libraries come from their pkg-config files as imported
# targets, which carry their include folders and link lines:
#   PkgConfig::KAV_NETSNMP        Net-SNMP's client library (kavsim, tests)
#   PkgConfig::KAV_NETSNMP_AGENT  Net-SNMP's agent libraries (kavsnmpd)
#   PkgConfig::KAV_SYSTEMD        readiness and status for systemd (kavsnmpd)
#   PkgConfig::KAV_MICROHTTPD     the HTTP listener (kavhttpd, the metrics
#                                 endpoint, the alert receiver)
# and the C++ libraries from their CMake package files.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KAV_NETSNMP REQUIRED IMPORTED_TARGET netsnmp)
pkg_check_modules(KAV_NETSNMP_AGENT REQUIRED IMPORTED_TARGET netsnmp-agent)
pkg_check_modules(KAV_SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
pkg_check_modules(KAV_MICROHTTPD REQUIRED IMPORTED_TARGET libmicrohttpd)
# netsnmp-agent's link line also names the library of Net-SNMP's own MIB
# modules (netsnmpmibs); kavsnmpd serves only its agent's objects and does not
# load it.
get_target_property(kav_agent_libs PkgConfig::KAV_NETSNMP_AGENT INTERFACE_LINK_LIBRARIES)
list(FILTER kav_agent_libs EXCLUDE REGEX "netsnmpmibs")
set_target_properties(PkgConfig::KAV_NETSNMP_AGENT PROPERTIES INTERFACE_LINK_LIBRARIES "${kav_agent_libs}")

find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
# The metrics endpoint's registry and exposition (Debian's prometheus-cpp-dev).
find_package(prometheus-cpp CONFIG REQUIRED)
