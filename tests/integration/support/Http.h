// A minimal HTTP client for the integration tests: plain GETs to programs
// listening on loopback (kavsnmpd's metrics endpoint, Prometheus, snmp_exporter)
// and a reader for the Prometheus text exposition.
#pragma once

#include <string>
#include <vector>

namespace kavit {

struct HttpAnswer {
  int status = 0;    // 0 when nothing came back
  std::string head;  // the status line and the headers
  std::string body;
};

// One HTTP/1.0 GET to 127.0.0.1:port; the server closes after the answer.
// headers: more header lines, each ending in \r\n.
HttpAnswer HttpGet(int port, const std::string& path, int timeout_s = 30,
                   const std::string& headers = "");

// Percent-encoding for a query parameter.
std::string UrlEncode(const std::string& text);

// The samples of one metric in a text exposition whose lines contain every
// given label pair; each as its whole line.
std::vector<std::string> Samples(const std::string& exposition, const std::string& metric,
                                 const std::vector<std::string>& labels = {});

}  // namespace kavit
