// The event log: reports go to the sink the host installed, or to stderr.
#include "platform/event_log.h"

#include <atomic>
#include <cstdio>
#include <string>

#include "handle_table.h"
#include "platform/handles.h"

namespace kav::platform {
namespace {

class EventSourceObject : public HandleObject {
 public:
  explicit EventSourceObject(std::string source)
      : HandleObject(HandleKind::kEventSource), source_(std::move(source)) {}
  const std::string& source() const { return source_; }

 private:
  std::string source_;
};

std::atomic<KavEventLogSink> g_sink{nullptr};

}  // namespace
}  // namespace kav::platform

using namespace kav::platform;

extern "C" HANDLE RegisterEventSourceA(LPCSTR server, LPCSTR source) {
  if (server != nullptr || source == nullptr || *source == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return RegisterHandle(std::make_shared<EventSourceObject>(source));
}

extern "C" BOOL DeregisterEventSource(HANDLE event_log) {
  if (!LookupAs<EventSourceObject>(event_log, HandleKind::kEventSource) ||
      !UnregisterHandle(event_log)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

extern "C" BOOL ReportEventA(HANDLE event_log, WORD type, WORD, DWORD event_id, PSID,
                             WORD string_count, DWORD data_size, LPCSTR* strings, LPVOID data) {
  auto source = LookupAs<EventSourceObject>(event_log, HandleKind::kEventSource);
  if (!source) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if ((string_count != 0 && strings == nullptr) || (data_size != 0 && data == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string text;
  for (WORD i = 0; i < string_count; ++i) {
    if (i != 0) text += ' ';
    if (strings[i] != nullptr) text += strings[i];
  }
  KavEventLogSink sink = g_sink.load();
  if (sink != nullptr) {
    const KavEventLogRecord record{
        source->source().c_str(),        type,     event_id, text.c_str(),
        data_size != 0 ? data : nullptr, data_size};
    sink(&record);
  } else {
    std::fprintf(stderr, "%s: %s\n", source->source().c_str(), text.c_str());
  }
  return TRUE;
}

extern "C" void KavSetEventLogSink(KavEventLogSink sink) { g_sink = sink; }
