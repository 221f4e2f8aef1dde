// Headless Chromium over the DevTools pipe; see Browser.h.
#include "tests/integration/support/Browser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

namespace kavit {
namespace {

using Clock = std::chrono::steady_clock;
// Upper bound on waiting for one command's reply in Send, and for one event in WaitForEvent.
constexpr int kCallTimeoutMs = 20000;

// Standard base64 alphabet; any other character, including '=' padding and line breaks, is
// skipped. Every character adds 6 bits, and once 8 or more are held the top 8 leave as a byte, so
// four characters give 24 bits and three bytes. Only the low bits are ever read, so bits shifted
// out of the unsigned value do not matter.
std::string DecodeBase64(const std::string& text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    int v = value(c);
    if (v < 0) continue;
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

}  // namespace

// Asks the browser to close, then checks for its exit every 10 ms for up to 3 s (300 tries). Only
// if it has not ended is its whole process group killed and reaped.
Browser::~Browser() {
  if (pid_ > 0) {
    std::string ignored;
    nlohmann::json result;
    if (to_browser_ >= 0) Send("Browser.close", nlohmann::json::object(), false, &result, &ignored);
    for (int i = 0; i < 300; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (pid_ > 0) {
      // A negative pid addresses the group the child created with setpgid, so its helper processes
      // die too.
      kill(-pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  // Helpers of the browser left in its process group.
  if (to_browser_ >= 0) close(to_browser_);
  if (from_browser_ >= 0) close(from_browser_);
}

bool Browser::Start(const std::string& profile_dir, std::string* error) {
  int in[2], out[2];  // in: we write, the browser reads fd 3; out: the browser writes fd 4
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    *error = "pipe failed";
    return false;
  }
  const std::string log = profile_dir + "/chromium.log";
  std::vector<std::string> args = {"/usr/bin/chromium",
                                   "--headless",
                                   "--no-sandbox",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--disable-dev-shm-usage",
                                   "--user-data-dir=" + profile_dir + "/profile",
                                   "--remote-debugging-pipe",
                                   "--window-size=900,900",
                                   "about:blank"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // Recorded before fork so the child can tell whether the parent died before PR_SET_PDEATHSIG
  // took effect.
  pid_t parent = getpid();
  pid_ = fork();
  if (pid_ == 0) {
    // Its own process group, which the destructor kills as a whole.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent died between fork and prctl, so the death signal would never come.
    if (getppid() != parent) _exit(127);
    int log_fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null_fd = open("/dev/null", O_RDONLY);
    // Out of the way first, so the moves to 3 and 4 cannot overwrite each other.
    int read_end = fcntl(in[0], F_DUPFD, 10);
    int write_end = fcntl(out[1], F_DUPFD, 10);
    // Stdin comes from /dev/null, and stdout and stderr go to chromium.log. Descriptors made by
    // dup2 lack O_CLOEXEC, so 0 to 4 survive execv while the pipe originals close.
    dup2(null_fd, 0);
    dup2(log_fd, 1);
    dup2(log_fd, 2);
    dup2(read_end, 3);
    dup2(write_end, 4);
    execv(argv[0], argv.data());
    // Reached only if execv failed; the parent then sees the pipe end or the child's exit in Send.
    _exit(127);
  }
  // The child's ends are closed here, so from_browser_ reaches end of file once the browser exits.
  // They are closed even when fork failed.
  close(in[0]);
  close(out[1]);
  to_browser_ = in[1];
  from_browser_ = out[0];
  if (pid_ < 0) {
    *error = "fork failed";
    return false;
  }

  nlohmann::json result;
  // Browser-level commands (in_page false) open a page and attach to it; flatten lets later
  // commands simply carry the sessionId.
  if (!Send("Target.createTarget", {{"url", "about:blank"}}, false, &result, error)) return false;
  const std::string target = result.value("targetId", "");
  if (!Send("Target.attachToTarget", {{"targetId", target}, {"flatten", true}}, false, &result,
            error))
    return false;
  session_ = result.value("sessionId", "");
  if (session_.empty()) {
    *error = "no session for the page";
    return false;
  }
  // Page.enable makes the page emit Page.loadEventFired, which Navigate waits for.
  return Send("Page.enable", nlohmann::json::object(), true, &result, error) &&
         Send("Runtime.enable", nlohmann::json::object(), true, &result, error);
}

// Returns one NUL-terminated message, taking it from pending_ first and reading more only when
// none is complete. It fails on timeout, on end of file, or on JSON that does not parse; with
// exceptions off, a parse failure yields a discarded value instead of throwing.
bool Browser::ReadMessage(nlohmann::json* message, int timeout_ms) {
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    size_t end = pending_.find('\0');
    if (end != std::string::npos) {
      *message = nlohmann::json::parse(pending_.substr(0, end), nullptr, false);
      pending_.erase(0, end + 1);
      return !message->is_discarded();
    }
    const int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count());
    if (left <= 0) return false;
    pollfd p = {from_browser_, POLLIN, 0};
    // A poll that times out or is interrupted goes back to the deadline check.
    if (poll(&p, 1, left) <= 0) continue;
    char buffer[65536];
    ssize_t n = read(from_browser_, buffer, sizeof buffer);
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

bool Browser::Send(const std::string& method, const nlohmann::json& params, bool in_page,
                   nlohmann::json* result, std::string* error) {
  // Ids count up from 1, so each reply can be matched to its request.
  const int id = next_id_++;
  nlohmann::json message = {{"id", id}, {"method", method}, {"params", params}};
  if (in_page) message["sessionId"] = session_;
  std::string text = message.dump();
  text.push_back('\0');
  // Loops until the whole message and its NUL are written, since a pipe write may be partial.
  for (size_t done = 0; done < text.size();) {
    ssize_t n = write(to_browser_, text.data() + done, text.size() - done);
    if (n <= 0) {
      *error = method + ": the browser is gone";
      return false;
    }
    done += static_cast<size_t>(n);
  }
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(kCallTimeoutMs);
  while (Clock::now() < until) {
    nlohmann::json reply;
    // Short reads let the child's exit be noticed within about half a second, not after the full
    // 20 s.
    if (!ReadMessage(&reply, 500)) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        *error = method + ": the browser ended";
        return false;
      }
      continue;
    }
    if (!reply.contains("id")) {
      // Messages without an id are events; they are kept for WaitForEvent rather than dropped.
      events_.push_back(std::move(reply));
      continue;
    }
    // Replies to other ids, such as one arriving after an earlier Send gave up, are skipped.
    if (reply["id"] != id) continue;
    if (reply.contains("error")) {
      *error = method + ": " + reply["error"].dump();
      return false;
    }
    *result = reply.value("result", nlohmann::json::object());
    return true;
  }
  *error = method + ": no answer from the browser";
  return false;
}

// Consumes queued events in order, discarding those that do not match, then reads more until the
// deadline. Only events of this page's session count, and replies read here are dropped.
bool Browser::WaitForEvent(const std::string& method, std::string* error) {
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(kCallTimeoutMs);
  while (true) {
    while (!events_.empty()) {
      nlohmann::json event = std::move(events_.front());
      events_.pop_front();
      if (event.value("method", "") == method && event.value("sessionId", "") == session_)
        return true;
    }
    if (Clock::now() >= until) break;
    nlohmann::json message;
    if (ReadMessage(&message, 500) && !message.contains("id"))
      events_.push_back(std::move(message));
  }
  *error = "no " + method + " from the browser";
  return false;
}

bool Browser::Navigate(const std::string& url, std::string* error) {
  // Drops earlier events, so a load event from the previous page cannot satisfy the wait.
  events_.clear();
  nlohmann::json result;
  if (!Send("Page.navigate", {{"url", url}}, true, &result, error)) return false;
  // A failed navigation comes back inside a successful reply, as errorText.
  if (result.contains("errorText")) {
    *error = url + ": " + result["errorText"].get<std::string>();
    return false;
  }
  return WaitForEvent("Page.loadEventFired", error);
}

bool Browser::Evaluate(const std::string& expression, nlohmann::json* value, std::string* error) {
  nlohmann::json result;
  // returnByValue returns the result as JSON, and awaitPromise first waits for a returned promise
  // to settle.
  if (!Send("Runtime.evaluate",
            {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}}, true,
            &result, error))
    return false;
  if (result.contains("exceptionDetails")) {
    *error = expression + ": " + result["exceptionDetails"].dump();
    return false;
  }
  *value = result["result"].value("value", nlohmann::json());
  return true;
}

bool Browser::EvaluateAndWaitForLoad(const std::string& expression, std::string* error) {
  // Cleared before the expression runs, for the same reason as in Navigate.
  events_.clear();
  nlohmann::json ignored;
  return Evaluate(expression, &ignored, error) && WaitForEvent("Page.loadEventFired", error);
}

bool Browser::Screenshot(const std::string& path, std::string* error) {
  nlohmann::json result;
  if (!Send("Page.captureScreenshot", {{"format", "png"}}, true, &result, error)) return false;
  // The PNG arrives base64-encoded in data; the file write is not checked.
  std::ofstream(path, std::ios::binary) << DecodeBase64(result.value("data", ""));
  return true;
}

}  // namespace kavit
