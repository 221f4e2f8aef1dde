// Headless Chromium driven through its DevTools protocol over a pipe
// (--remote-debugging-pipe: JSON messages separated by NUL bytes on the
// browser's descriptors 3 and 4), for tests that load pages, click and submit
// forms as a user would.
#pragma once

#include <sys/types.h>

#include <deque>
#include <string>

#include <nlohmann/json.hpp>

namespace kavit {

class Browser {
 public:
  Browser() = default;
  ~Browser();  // closes the browser and everything it started
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  // Starts /usr/bin/chromium with a fresh profile in profile_dir (its log goes
  // there too) and opens one page.
  bool Start(const std::string& profile_dir, std::string* error);
  // Loads url and waits for its load event.
  bool Navigate(const std::string& url, std::string* error);
  // Evaluates a JavaScript expression in the page; *value gets its result.
  bool Evaluate(const std::string& expression, nlohmann::json* value, std::string* error);
  // Evaluates an expression that starts a navigation (a click, a form
  // submission) and waits for the new page's load event.
  bool EvaluateAndWaitForLoad(const std::string& expression, std::string* error);
  // A PNG of the page as it is shown.
  bool Screenshot(const std::string& path, std::string* error);

 private:
  bool Send(const std::string& method, const nlohmann::json& params, bool in_page,
            nlohmann::json* result, std::string* error);
  bool WaitForEvent(const std::string& method, std::string* error);
  bool ReadMessage(nlohmann::json* message, int timeout_ms);

  pid_t pid_ = -1;
  int to_browser_ = -1;
  int from_browser_ = -1;
  int next_id_ = 1;
  std::string session_;
  std::string pending_;                // bytes of a message not yet complete
  std::deque<nlohmann::json> events_;  // events read while waiting for a result
};

}  // namespace kavit
