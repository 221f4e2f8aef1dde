// A small SNMP extension agent for testing kavsnmpd on its own: it serves a
// fixed table of objects in the 1.3.6.1.4.1.47319 view, answers some names in
// the awkward ways a real agent may (unchanged bindings, error statuses, names
// outside the view or not after the request, slow answers, unknown types), and
// raises traps when a line is written to the FIFO named by FAKE_AGENT_FIFO.
//
// Environment:
//   FAKE_AGENT_LOG            file that receives one line per entry-point call
//   FAKE_AGENT_FIFO           FIFO read for "trap SPECIFIC TEXT" and "storm N"
//   FAKE_AGENT_NO_CONTROLLER  1: SnmpExtensionInit reports no controller
//   FAKE_AGENT_HEAP_NAMES     1: trap names are handed over as heap copies
//   FAKE_AGENT_SLOW_MS        how long the slow object takes (default 1500)
//   FAKE_AGENT_SLOW_NODES     controller numbers ("1,3") whose node 1.3.6.1.4.1.47319.1.N
//                             a GETNEXT asks from (a walk's first step) that slowly
//   FAKE_AGENT_ATTACHED       controller numbers the agent says it attached
//                             (default "1,2", the two it serves)
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows.h"
#include "platform/snmp.h"

// Exported entry points keep C names and default visibility, so they can be looked up by name even
// when the rest of the library is built with hidden symbols.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The view the agent claims. SnmpExtensionInit hands out this array itself rather than a copy, so
// it must outlive every use and is never freed here.
UINT kView[] = {1, 3, 6, 1, 4, 1, 47319};
// Enterprise of every trap and value of the OBJECT IDENTIFIER object; both users pass its nine ids
// by count.
UINT kEnterprise[] = {1, 3, 6, 1, 4, 1, 47319, 1, 1};
// Name of the single binding each trap carries; SnmpExtensionTrap sets its idLength of 9 by hand.
UINT kSysDescr[] = {1, 3, 6, 1, 2, 1, 1, 1, 0};
// Backs the static string object; sizeof counts the terminating NUL, which Answer subtracts.
BYTE kStaticText[] = "static text";

// One row of the served table. number holds the integer value and text the bytes of string types;
// number -1 on an OCTET STRING selects kStaticText instead of text.
struct FakeObject {
  std::vector<UINT> name;
  BYTE type;
  long number;
  std::string text;
};

// Builds a full name under the view: Name({1, 9, 0}) gives 1.3.6.1.4.1.47319.1.9.0.
std::vector<UINT> Name(std::initializer_list<UINT> tail) {
  std::vector<UINT> name(kView, kView + 7);
  name.insert(name.end(), tail);
  return name;
}

// Sorted by name: the walk order.
const std::vector<FakeObject>& Objects() {
  // Built once, on the first call. GETNEXT depends on this order, since it answers the first entry
  // greater than the request.
  static const std::vector<FakeObject> objects = {
      {Name({1, 1, 1, 0}), ASN_INTEGER, 42, ""},
      {Name({1, 1, 2, 0}), ASN_OCTETSTRING, 0, "fake controller one"},
      {Name({1, 1, 3, 0}), ASN_OCTETSTRING, 0, ""},
      {Name({1, 1, 4, 0}), ASN_COUNTER32, 4000000000L, ""},
      {Name({1, 1, 5, 0}), ASN_TIMETICKS, 12345, ""},
      {Name({1, 1, 6, 0}), ASN_IPADDRESS, 0, std::string("\x7f\x00\x00\x01", 4)},
      {Name({1, 1, 7, 0}), ASN_OBJECTIDENTIFIER, 0, ""},
      {Name({1, 1, 8, 0}), ASN_OCTETSTRING, -1, ""},  // static, not dynamic
      {Name({1, 2, 1, 0}), ASN_INTEGER, -7, ""},
      {Name({1, 2, 2, 0}), ASN_OCTETSTRING, 0, "fake controller two"},
  };
  return objects;
}

// Names answered specially by GET (not part of the walk).
const std::vector<UINT> kErrorObject = Name({1, 9, 0});     // genErr
// Only GET answers these three names; GETNEXT never returns them, because its loop walks Objects()
// alone.
const std::vector<UINT> kSlowObject = Name({1, 1, 11, 0});  // slow INTEGER 11
const std::vector<UINT> kUnknownTypeObject = Name({1, 1, 12, 0});
// GETNEXT below these prefixes answers wrongly on purpose.
const std::vector<UINT> kBackwardsPrefix = Name({1, 3});  // answers a smaller name
// Under 1.3.6.1.4.1.47319.1.4 GETNEXT answers 1.3.6.1.4.1.47320.1, which lies outside the view.
const std::vector<UINT> kOutsidePrefix = Name({1, 4});    // answers outside the view

// Opens, appends to and closes the log for every line, so each line goes out in one appended
// write. Without FAKE_AGENT_LOG, or when open fails, nothing is written.
void Log(const std::string& line) {
  const char* path = getenv("FAKE_AGENT_LOG");
  if (path == nullptr) return;
  int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string text = line + "\n";
  // A failed write is ignored; the empty body only consumes the result.
  if (write(fd, text.data(), text.size()) < 0) {
  }
  close(fd);
}

int Compare(const UINT* a, UINT a_len, const std::vector<UINT>& b) {
  for (UINT i = 0; i < a_len && i < b.size(); ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  if (a_len == b.size()) return 0;
  return a_len < b.size() ? -1 : 1;
}

// The length check comes first so memcmp reads only ids that name actually has.
bool HasPrefix(const AsnObjectIdentifier& name, const std::vector<UINT>& prefix) {
  if (name.idLength < prefix.size()) return false;
  return memcmp(name.ids, prefix.data(), prefix.size() * sizeof(UINT)) == 0;
}

// Frees the old ids, then stores a fresh SnmpUtilMemAlloc copy. The target must therefore hold a
// valid or empty OID, never uninitialized memory.
bool SetName(AsnObjectIdentifier* name, const std::vector<UINT>& ids) {
  SnmpUtilOidFree(name);
  name->ids = static_cast<UINT*>(SnmpUtilMemAlloc(static_cast<UINT>(ids.size() * sizeof(UINT))));
  if (name->ids == nullptr) return false;
  memcpy(name->ids, ids.data(), ids.size() * sizeof(UINT));
  name->idLength = static_cast<UINT>(ids.size());
  return true;
}

// An empty string gets a null stream, length 0 and dynamic FALSE, with nothing allocated.
// Otherwise the bytes are copied to the SNMP heap and marked dynamic.
bool SetString(AsnAny* value, BYTE type, const std::string& bytes) {
  value->asnType = type;
  value->asnValue.string.length = static_cast<UINT>(bytes.size());
  value->asnValue.string.stream = nullptr;
  value->asnValue.string.dynamic = FALSE;
  if (bytes.empty()) return true;
  value->asnValue.string.stream =
      static_cast<BYTE*>(SnmpUtilMemAlloc(static_cast<UINT>(bytes.size())));
  if (value->asnValue.string.stream == nullptr) return false;
  memcpy(value->asnValue.string.stream, bytes.data(), bytes.size());
  value->asnValue.string.dynamic = TRUE;
  return true;
}

// Overwrites the binding's name and value with the object. It returns false only when an
// allocation fails, which Relay turns into genErr.
bool Answer(SnmpVarBind* binding, const FakeObject& object) {
  if (!SetName(&binding->name, object.name)) return false;
  switch (object.type) {
    case ASN_OCTETSTRING:
      // The marker for the object whose stream points at kStaticText with dynamic FALSE, so the
      // stream is not meant to be freed.
      if (object.number == -1) {
        binding->value.asnType = ASN_OCTETSTRING;
        binding->value.asnValue.string.stream = kStaticText;
        binding->value.asnValue.string.length = sizeof kStaticText - 1;
        binding->value.asnValue.string.dynamic = FALSE;
        return true;
      }
      return SetString(&binding->value, ASN_OCTETSTRING, object.text);
    case ASN_IPADDRESS:
      return SetString(&binding->value, ASN_IPADDRESS, object.text);
    case ASN_OBJECTIDENTIFIER: {
      binding->value.asnType = ASN_OBJECTIDENTIFIER;
      AsnObjectIdentifier& value = binding->value.asnValue.object;
      // Cleared before SetName, because SetName frees the previous ids and the value union may
      // still hold another type's bits.
      value = {0, nullptr};
      return SetName(&value, std::vector<UINT>(kEnterprise, kEnterprise + 9));
    }
    case ASN_COUNTER32:
    case ASN_TIMETICKS:
      binding->value.asnType = object.type;
      // The 4000000000 counter does not fit a signed 32-bit integer; it is carried in long and
      // cast to the unsigned member.
      binding->value.asnValue.unsigned32 = static_cast<AsnUnsigned32>(object.number);
      return true;
    default:
      // INTEGER and any unlisted type land here as a signed 32-bit number, for example 42 or -7.
      binding->value.asnType = ASN_INTEGER;
      binding->value.asnValue.number = static_cast<AsnInteger32>(object.number);
      return true;
  }
}

// Unset gives 1500. A value atoi cannot read gives 0, which means no delay.
int SlowMs() {
  const char* slow = getenv("FAKE_AGENT_SLOW_MS");
  return slow ? atoi(slow) : 1500;
}

// Whether `number` is in the comma-separated list of the variable (or of
// `fallback` when it is not set).
bool Listed(const char* variable, const char* fallback, UINT number) {
  // Commas around both the list and the number make the match whole: "1,3" becomes ",1,3,", which
  // contains ",3," but not ",13,". An empty fallback gives ",," and matches nothing.
  const char* list = getenv(variable);
  std::string text = std::string(",") + (list ? list : fallback) + ",";
  return text.find("," + std::to_string(number) + ",") != std::string::npos;
}

// Returns the SNMP error status for one binding.
AsnInteger32 Relay(BYTE type, SnmpVarBind* binding) {
  // A reference, so GETNEXT answers that rename the binding change it in place.
  AsnObjectIdentifier& name = binding->name;
  // Slow walk start: a non-GET request on exactly 1.3.6.1.4.1.47319.1.N (nine ids, ids[8] being N)
  // sleeps when N is listed.
  if (type != SNMP_PDU_GET && name.idLength == 9 && HasPrefix(name, Name({1})) &&
      Listed("FAKE_AGENT_SLOW_NODES", "", name.ids[8]))
    usleep(static_cast<useconds_t>(SlowMs()) * 1000);
  if (type == SNMP_PDU_GET) {
    // Returns an error status without touching the binding; the caller records its index.
    if (Compare(name.ids, name.idLength, kErrorObject) == 0) return SNMP_ERRORSTATUS_GENERR;
    if (Compare(name.ids, name.idLength, kSlowObject) == 0) {
      usleep(static_cast<useconds_t>(SlowMs()) * 1000);
      binding->value.asnType = ASN_INTEGER;
      binding->value.asnValue.number = 11;
      return SNMP_ERRORSTATUS_NOERROR;
    }
    if (Compare(name.ids, name.idLength, kUnknownTypeObject) == 0) {
      // Sets only the type byte; the value members stay as the request left them.
      binding->value.asnType = 0x99;
      return SNMP_ERRORSTATUS_NOERROR;
    }
    for (const FakeObject& object : Objects()) {
      if (Compare(name.ids, name.idLength, object.name) == 0)
        return Answer(binding, object) ? SNMP_ERRORSTATUS_NOERROR : SNMP_ERRORSTATUS_GENERR;
    }
    // A GET of a name not in the table returns the binding as received and still reports no error.
    return SNMP_ERRORSTATUS_NOERROR;  // unchanged: no such object
  }
  // 5 is the SNMP genErr status, the same value as SNMP_ERRORSTATUS_GENERR used elsewhere.
  if (HasPrefix(name, kBackwardsPrefix)) return Answer(binding, Objects()[0]) ? 0 : 5;
  if (HasPrefix(name, kOutsidePrefix)) {
    binding->value.asnType = ASN_INTEGER;
    binding->value.asnValue.number = 1;
    // The new name has eight ids and differs from the view in its seventh id, 47320.
    return SetName(&name, {1, 3, 6, 1, 4, 1, 47320, 1}) ? 0 : 5;
  }
  for (const FakeObject& object : Objects()) {
    if (Compare(name.ids, name.idLength, object.name) < 0)
      return Answer(binding, object) ? SNMP_ERRORSTATUS_NOERROR : SNMP_ERRORSTATUS_GENERR;
  }
  return SNMP_ERRORSTATUS_NOERROR;  // past the last object: unchanged
}

// One trap waiting for SnmpExtensionTrap: its specific number and the text of its single binding.
struct PendingTrap {
  int specific;
  std::string message;
};

// Turns FIFO lines into queued traps. A reader thread parses each line, and Raise queues the trap
// and signals the event. SnmpExtensionTrap then removes traps with Take. The mutex guards the
// queue between the reader thread and those callers.
class TrapSource {
 public:
  ~TrapSource() { Stop(); }

  bool Start() {
    // Auto-reset and unsignaled. Several Raise calls before a wait may leave a single signal,
    // while the queue still keeps every trap.
    event_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (event_ == nullptr) return false;
    const char* fifo = getenv("FAKE_AGENT_FIFO");
    if (fifo != nullptr) {
      // O_RDWR keeps a writer open on the FIFO, so open does not block waiting for one, and read
      // does not hit end of file each time a test's writer closes. Without the variable, or when
      // open fails, no thread runs and Start still returns true.
      fd_ = open(fifo, O_RDWR | O_NONBLOCK | O_CLOEXEC);
      if (fd_ >= 0) reader_ = std::thread([this] { Read(); });
    }
    return true;
  }

  // Can run more than once: a second call finds no joinable thread and fd_ already -1. The join
  // waits until the reader sees stop_, at most about one 50 ms poll.
  void Stop() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  HANDLE event() const { return event_; }

  // Copies out and removes the oldest trap; returns false when the queue is empty.
  bool Take(PendingTrap* trap) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.empty()) return false;
    *trap = queue_.front();
    queue_.pop_front();
    return true;
  }

 private:
  void Raise(int specific, const std::string& message) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back({specific, message});
    }
    // Signalled after the lock is released, once per queued trap.
    SetEvent(event_);
  }

  void Handle(const std::string& line) {
    int value = 0;
    char text[512] = "";
    // "trap 7" alone matches with the number only and raises a trap with empty text. Text is cut
    // at 511 characters, and a line in neither form is ignored.
    if (sscanf(line.c_str(), "trap %d %511[^\n]", &value, text) >= 1) {
      Raise(value, text);
    } else if (sscanf(line.c_str(), "storm %d", &value) == 1) {
      // storm N queues N traps with specifics 1000, 1001, … and texts "storm 0", "storm 1", …; an
      // N of zero or less queues none.
      for (int i = 0; i < value; ++i) Raise(1000 + i, "storm " + std::to_string(i));
    }
  }

  void Read() {
    std::string pending;
    while (!stop_) {
      pollfd p = {fd_, POLLIN, 0};
      // The 50 ms timeout lets the loop notice stop_ even when no input arrives.
      if (poll(&p, 1, 50) <= 0) continue;
      char buffer[4096];
      ssize_t n = read(fd_, buffer, sizeof buffer);
      // With O_NONBLOCK, a read that finds no data returns an error and the loop simply polls
      // again.
      if (n <= 0) continue;
      pending.append(buffer, static_cast<size_t>(n));
      size_t end;
      // Each complete line is handled; a trailing partial line stays in pending for the next read.
      while ((end = pending.find('\n')) != std::string::npos) {
        Handle(pending.substr(0, end));
        pending.erase(0, end + 1);
      }
    }
  }

  HANDLE event_ = nullptr;
  int fd_ = -1;
  // Written by Stop on the caller's thread and read by the reader thread, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread reader_;
  std::mutex mutex_;
  std::deque<PendingTrap> queue_;
};

// Lives as long as the library is loaded; its destruction is the unload.
struct AgentState {
  // Stops the reader before logging, so no trap is raised after "unload".
  ~AgentState() {
    traps.Stop();
    Log("unload");
  }
  TrapSource traps;
  DWORD uptime_reference = 0;
};
// Global: constructed when the library loads, with its destructor running at unload.
AgentState g_state;

}  // namespace

FAKE_EXPORT BOOL SnmpExtensionInit(DWORD uptime_reference, HANDLE* trap_event,
                                   AsnObjectIdentifier* view) {
  // Only the exact value "1" reports failure. Start is never reached in that case, so no event or
  // reader thread exists.
  const char* none = getenv("FAKE_AGENT_NO_CONTROLLER");
  if (none != nullptr && strcmp(none, "1") == 0) {
    Log("init no-controller");
    return FALSE;
  }
  if (!g_state.traps.Start()) return FALSE;
  g_state.uptime_reference = uptime_reference;
  *trap_event = g_state.traps.event();
  view->idLength = 7;
  // Points into the static kView, not a copy.
  view->ids = kView;
  Log("init");
  return TRUE;
}

FAKE_EXPORT BOOL SnmpExtensionQuery(BYTE type, RFC1157VarBindList* bindings,
                                    AsnInteger32* error_status, AsnInteger32* error_index) {
  // One line per call: the PDU type as a number, the binding count, and the first name, or nothing
  // when there are no bindings.
  Log("query " + std::to_string(type) + " " + std::to_string(bindings->len) + " " +
      (bindings->len > 0 ? SnmpUtilOidToA(&bindings->list[0].name) : ""));
  if (type == SNMP_PDU_SET) Log("SET reached the agent");
  // Bindings are handled in order, stopping at the first error. error_index is 1-based, so a
  // failure on the second binding gives 2. With no bindings, error_status is not written.
  for (UINT i = 0; i < bindings->len; ++i) {
    AsnInteger32 status = Relay(type, &bindings->list[i]);
    *error_status = status;
    if (status != SNMP_ERRORSTATUS_NOERROR) {
      *error_index = static_cast<AsnInteger32>(i + 1);
      break;
    }
  }
  // TRUE even when a binding failed; the failure travels in error_status.
  return TRUE;
}

FAKE_EXPORT BOOL KavSnmpExtensionControllerAttached(UINT controller) {
  // The default list is "1,2" when FAKE_AGENT_ATTACHED is unset.
  return Listed("FAKE_AGENT_ATTACHED", "1,2", controller) ? TRUE : FALSE;
}

FAKE_EXPORT BOOL SnmpExtensionTrap(AsnObjectIdentifier* enterprise, AsnInteger32* generic,
                                   AsnInteger32* specific, AsnTimeticks* timestamp,
                                   RFC1157VarBindList* bindings) {
  PendingTrap trap;
  // FALSE when no trap is queued.
  if (!g_state.traps.Take(&trap)) return FALSE;
  bool heap = getenv("FAKE_AGENT_HEAP_NAMES") != nullptr;
  enterprise->idLength = 9;
  // A static array, like the binding name below, unless FAKE_AGENT_HEAP_NAMES asks for heap
  // copies.
  enterprise->ids = kEnterprise;
  *generic = SNMP_GENERICTRAP_ENTERSPECIFIC;
  *specific = trap.specific;
  *timestamp = GetTickCount() - g_state.uptime_reference;
  // The one-element binding list itself is allocated on the SNMP heap.
  SnmpVarBind* binding = static_cast<SnmpVarBind*>(SnmpUtilMemAlloc(sizeof(SnmpVarBind)));
  if (binding == nullptr) return FALSE;
  binding->name.idLength = 9;
  binding->name.ids = kSysDescr;
  if (heap) {
    // Copies are taken first, because the source and the destination would otherwise be the same
    // structure that SnmpUtilOidCpy fills.
    AsnObjectIdentifier constant_enterprise = *enterprise;
    AsnObjectIdentifier constant_name = binding->name;
    SnmpUtilOidCpy(enterprise, &constant_enterprise);
    SnmpUtilOidCpy(&binding->name, &constant_name);
  }
  // The trap text as an OCTET STRING; empty text gives a null stream of length 0.
  SetString(&binding->value, ASN_OCTETSTRING, trap.message);
  bindings->list = binding;
  bindings->len = 1;
  Log("trap " + std::to_string(trap.specific));
  return TRUE;
}
