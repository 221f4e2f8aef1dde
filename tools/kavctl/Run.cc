// Running a parsed command: help and version, choosing the controllers,
// confirmation and --dry-run for changes, and the refusal messages.
#include <cstring>
#include <optional>

#include "kav/version.h"
#include "library/commands/KavStatusText.h"
#include "platform/call_deadline.h"
#include "tools/kavctl/Commands.h"
#include "tools/kavctl/Deadline.h"
#include "tools/kavctl/StatusLetters.h"

namespace kavctl {
namespace {

// Builds the start of every change's JSON document; a controller number of 0 is written as null,
// so controller 0 on port 3 gives {"controller": null, "port": 3}.
Json ControllerJson(const Controller& c) {
  Json j;
  j["controller"] = c.number == 0 ? Json(nullptr) : Json(c.number);
  j["port"] = c.port;
  return j;
}

// Prompts on the error stream and flushes it so the question appears before the answer is read.
// Without a read_answer callback the answer is empty, which counts as no. Only an answer starting
// with y or Y confirms, so "yes" confirms while "n" or an empty line declines.
bool Confirmed(const Change& change, const Controller& controller, Io& io) {
  std::fprintf(io.err, "%s on %s? [y/N] ", change.question.c_str(), controller.Describe().c_str());
  std::fflush(io.err);
  const std::string answer = io.read_answer ? io.read_answer() : "";
  return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

// Attaches the chosen controllers, each on a thread of its own within the
// deadline; one that does not answer stays in the list, marked.
Controllers Attached(Controllers controllers, Io& io, const Deadline& deadline) {
  RunOnEach(controllers, io, deadline, [](Controller&) {});  // RunOnEach attaches
  // A controller that failed to attach by the deadline is kept but marked, so callers must check
  // answering before using it.
  for (auto& c : controllers) MarkIfNotAnswering(*c, c->attach_status, deadline);
  return controllers;
}

int RunChange(const ParsedCommand& command, Io& io) {
  // Picks how the change is described. "events clear" is built inline with empty arguments. A name
  // with the prefix "param" (rfind at 0 tests the prefix, so "param set" matches) or exactly
  // "clock sync" goes to DescribeParamChange. Every other name goes to DescribeChange.
  Change change = command.spec->name == std::string("events clear")
                      ? Change{"ClearEventLog",
                               Json::object(),
                               "Empty the event log",
                               [](Controller& c) { return c.library->ClearEventLog(); },
                               {},
                               {},
                               {}}
                  : std::string(command.spec->name).rfind("param", 0) == 0 ||
                          std::string(command.spec->name) == "clock sync"
                      ? DescribeParamChange(command)
                      : DescribeChange(command);
  int exit_status = kExitDone;
  // When SelectControllers returns nothing, it has already written the message and set exit_status
  // to the code returned below.
  Controllers controllers =
      Attached(SelectControllers(command, io, &exit_status), io, *io.deadline);
  if (controllers.empty()) return exit_status;
  // Because RunChange only handles state-changing commands, SelectControllers returns at most one
  // controller here: several found without --port or --controller ends in a usage error.
  Controller& controller = *controllers.front();
  if (!controller.answering) return ReportNotAnswering(io, controller, *io.deadline);
  if (change.resolve) {
    // The lookup asks the controller: within the bound, as any exchange.
    std::string error;
    int resolved = kExitDone;
    RunOnEach(controllers, io, *io.deadline,
              [&](Controller& c) { resolved = change.resolve(c, change, &error); });
    // Answering and the deadline are tested before the lookup's result, so a lookup cut off by the
    // bound is reported as not answering rather than by its own status.
    if (!controller.answering || io.deadline->Passed())
      return ReportNotAnswering(io, controller, *io.deadline);
    if (resolved != kExitDone) {
      std::fprintf(io.err, "kavctl: %s: %s\n", controller.Describe().c_str(), error.c_str());
      return resolved;
    }
  }

  // The document is started before the check so that a refusal, a dry run and a real change all
  // print the same leading fields.
  Json document = ControllerJson(controller);
  document["operation"] = change.operation;
  document["arguments"] = change.arguments;
  if (change.check) {
    // What the controller would refuse is said before anything is sent,
    // with the status it would have answered.
    std::string why;
    int refused = KAV_OK;
    RunOnEach(controllers, io, *io.deadline,
              [&](Controller& c) { refused = change.check(c, &why); });
    if (!controller.answering || io.deadline->Passed())
      return ReportNotAnswering(io, controller, *io.deadline);
    // A refusal stops the command even under --dry-run; the document then records dry_run, sent
    // false, the status the controller would answer, and the reason.
    if (refused != KAV_OK) {
      if (command.dry_run) document["dry_run"] = true;
      document["sent"] = false;
      document["status"] = refused;
      document["error"] = why;
      std::fprintf(io.err, "kavctl: %s: %s not sent: %s\n", controller.Describe().c_str(),
                   change.operation.c_str(), why.c_str());
      if (command.json) PrintJson(io, document);
      return kExitRefused;
    }
  }
  // A dry run ends after the check, so nothing is sent and no confirmation is asked.
  if (command.dry_run) {
    document["dry_run"] = true;
    if (command.json) {
      PrintJson(io, document);
    } else {
      std::fprintf(io.out, "dry run: %s: %s %s\n", controller.Describe().c_str(),
                   change.operation.c_str(), Dump(change.arguments).c_str());
    }
    return kExitDone;
  }
  // Without --yes, input that is not a terminal is a usage error rather than a silent no, while a
  // declined prompt exits as refused.
  if (!command.yes) {
    if (!io.terminal) {
      std::fprintf(io.err,
                   "kavctl: %s: not changed: standard input is not a terminal to confirm on; "
                   "give --yes to change it without asking\n",
                   controller.Describe().c_str());
      return kExitUsage;
    }
    if (!Confirmed(change, controller, io)) {
      std::fprintf(io.err, "kavctl: %s: not changed (not confirmed)\n",
                   controller.Describe().c_str());
      return kExitRefused;
    }
  }
  // The wait for a confirmation is the administrator's; the change has a
  // bound of its own.
  const Deadline deadline(io.deadline->seconds());
  // status and done are written from the RunOnEach callback. done is set only on KAV_OK, from
  // change.done when given, else from the operation name, for example "ClearEventLog done".
  int status = KAV_OK;
  std::string done;
  RunOnEach(controllers, io, deadline, [&](Controller& c) {
    status = change.run(c);
    if (status == KAV_OK) done = change.done ? change.done(c) : change.operation + " done";
  });
  document["status"] = status;
  // The status is judged against the change's own deadline; if the controller is marked as not
  // answering, the JSON document is still printed before the report.
  if (MarkIfNotAnswering(controller, status, deadline)) {
    document["error"] = "not answering";
    if (command.json) PrintJson(io, document);
    return ReportNotAnswering(io, controller, deadline);
  }
  // A failing status puts the short status text in the document, and the longer StatusMessage goes
  // to the error stream; the plain output stream gets nothing.
  if (status != KAV_OK) {
    document["error"] = KavStatusText(status);
    std::fprintf(io.err, "kavctl: %s: %s: %s\n", controller.Describe().c_str(),
                 change.operation.c_str(), StatusMessage(status).c_str());
  }
  if (status == KAV_OK) document["message"] = done;
  if (command.json) {
    PrintJson(io, document);
  } else if (status == KAV_OK) {
    std::fprintf(io.out, "%s: %s\n", controller.Describe().c_str(), done.c_str());
  }
  return status == KAV_OK ? kExitDone : kExitRefused;
}

}  // namespace

// Gives the number and text of a status. For a status from 'A' to 'T' (65 to 84) whose text ends
// in ')', the letter's meaning is inserted before that parenthesis; for example status 71 ('G')
// gains ": " plus its meaning inside the parentheses. Any other status keeps its text unchanged.
std::string StatusMessage(int status) {
  std::string text = "status " + std::to_string(status) + ": " + KavStatusText(status);
  // A status letter's meaning inside its parentheses: "(status letter 'G': a disk ...)".
  const std::string meaning =
      status >= 'A' && status <= 'T' ? LetterMeaning(static_cast<char>(status)) : "";
  if (!meaning.empty() && !text.empty() && text.back() == ')')
    text.insert(text.size() - 1, ": " + meaning);
  return text;
}

std::string Dump(const Json& value, int indent) {
  // The replace error handler makes the dump substitute invalid UTF-8 instead of throwing, and
  // passing false for ensure_ascii leaves non-ASCII characters unescaped.
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

void PrintJson(Io& io, const Json& document) {
  // Flushing keeps the JSON in order with anything written after it, including output from other
  // threads.
  std::fprintf(io.out, "%s\n", Dump(document, 2).c_str());
  std::fflush(io.out);
}

// A user outside the controllers' group finds none: say why rather than
// "no controller found".
static bool ReportLockFolderRefusal(Io& io) {
  const std::string refusal = LockFolderRefusal();
  // An empty refusal means the lock folder is not the reason, so the caller falls back to its own
  // message.
  if (refusal.empty()) return false;
  std::fprintf(io.err, "kavctl: %s\n", refusal.c_str());
  return true;
}

Controllers SelectControllers(const ParsedCommand& command, Io& io, int* exit_status) {
  Controllers selected;
  // An explicit port bypasses discovery and yields exactly that controller or none.
  if (command.port) {
    auto controller = OpenControllerOnPort(*command.port);
    if (!controller && ReportLockFolderRefusal(io)) {
      *exit_status = kExitNoController;
      return selected;
    }
    if (!controller) {
      std::fprintf(io.err, "kavctl: no controller on port %d (device directory %s)\n",
                   *command.port, DeviceDirectory().c_str());
      *exit_status = kExitNoController;
      return selected;
    }
    selected.push_back(std::move(controller));
    return selected;
  }
  Controllers found = DiscoverControllers();
  // The lock folder refusal takes precedence over "not found" messages whenever discovery came up
  // empty or short of the requested controller.
  if ((found.empty() ||
       (command.controller && static_cast<size_t>(*command.controller) > found.size())) &&
      ReportLockFolderRefusal(io)) {
    *exit_status = kExitNoController;
    return selected;
  }
  if (found.empty()) {
    std::fprintf(io.err, "kavctl: no controller found (device directory %s)\n",
                 DeviceDirectory().c_str());
    *exit_status = kExitNoController;
    return selected;
  }
  if (command.controller) {
    // --controller is counted from 1, so --controller 2 takes found[1]; with 2 found, --controller
    // 3 reports "no controller #3: 2 found".
    const size_t n = static_cast<size_t>(*command.controller);
    if (n > found.size()) {
      std::fprintf(io.err, "kavctl: no controller #%zu: %zu found (device directory %s)\n", n,
                   found.size(), DeviceDirectory().c_str());
      *exit_status = kExitNoController;
      return selected;
    }
    selected.push_back(std::move(found[n - 1]));
    return selected;
  }
  // A state-changing command never goes to several controllers at once; without a selector it
  // exits as a usage error.
  if (command.spec->changes_state && found.size() > 1) {
    std::fprintf(
        io.err,
        "kavctl: %zu controllers found; name the one to change with --port or --controller\n",
        found.size());
    *exit_status = kExitUsage;
    return selected;
  }
  return found;
}

int RunCommandLine(const ParsedCommand& command, Io& io) {
  // --version is checked before --help, and both are answered before any deadline or controller is
  // set up.
  if (command.version) {
    std::fprintf(io.out, "kavctl %s\n", KAV_VERSION);
    return kExitDone;
  }
  if (command.help) {
    std::fputs(command.spec != nullptr ? CommandHelp(*command.spec).c_str() : ToolHelp().c_str(),
               io.out);
    return kExitDone;
  }
  const Deadline deadline(command.timeout);
  // io.deadline points at this local Deadline, so it is valid only until RunCommandLine returns.
  io.deadline = &deadline;
  // Changes and check do their own controller selection, so they are dispatched before the common
  // selection below.
  if (command.spec->changes_state) return RunChange(command, io);
  const std::string name = command.spec->name;
  if (name == "check") return RunCheck(command, io);

  int exit_status = kExitDone;
  Controllers controllers = SelectControllers(command, io, &exit_status);
  if (controllers.empty()) return exit_status;
  // list and status attach each controller on its own thread as they go.
  if (name != "list" && name != "status")
    controllers = Attached(std::move(controllers), io, deadline);
  // What a command does on this thread ends by the deadline too (list and
  // status work on threads of their own, RunOnEach).
  // events --follow bounds each of its polls instead.
  std::optional<kav::platform::CallDeadline> bound;
  // The CallDeadline lasts until return, bounding calls made on this thread; --follow skips it.
  if (!command.Has("--follow")) bound.emplace(deadline.at());
  if (name == "list") return RunList(command, controllers, io);
  if (name == "status") return RunStatus(command, controllers, io);
  if (name == "events") return RunEvents(command, controllers, io);
  if (name == "monitor") return RunMonitor(command, controllers, io);
  if (name == "param get") return RunParamGet(command, controllers, io);
  // A command name with no handler here falls through to a usage exit.
  std::fprintf(io.err, "kavctl: %s is not built\n", name.c_str());
  return kExitUsage;
}

}  // namespace kavctl
