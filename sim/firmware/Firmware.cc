// Command dispatch and the clock of the firmware model.
#include "sim/firmware/Firmware.h"

#include <algorithm>
#include <chrono>

namespace kavsim {

// Duplicates are not checked; Find returns the first entry with a code, so the earliest
// registration of a code wins.
void CommandRegistry::Register(uint8_t code, Handler handler, bool jbod) {
  entries_.push_back({code, handler, jbod});
}

const CommandEntry* CommandRegistry::Find(uint8_t code) const {
  for (const CommandEntry& e : entries_) {
    if (e.code == code) return &e;
  }
  return nullptr;
}

const CommandRegistry& Commands() {
  // The table is built once, on the first call, as a function-local static, and is shared by every
  // Firmware after that.
  static const CommandRegistry registry = [] {
    CommandRegistry r;
    RegisterSystemCommands(r);
    RegisterEventCommands(r);
    RegisterRecordCommands(r);
    RegisterMonitorCommands(r);
    RegisterKeyedCommands(r);
    RegisterDataAreaCommands(r);
    RegisterWebCommands(r);
    RegisterSimpleCommands(r);
    RegisterSnmpCommands(r);
    RegisterParameterCommands(r);
    RegisterMonitorUnitCommands(r);
    RegisterConfigCommands(r);
    return r;
  }();
  return registry;
}

Firmware::Firmware(FirmwareState& state) : state_(state), started_(std::time(nullptr)) {}
Firmware::~Firmware() = default;

Answer Firmware::Execute(uint8_t code, Payload payload) {
  // Work is advanced before the lookup, so even a refused command sees rebuilds and
  // initialisations that ended meanwhile.
  AdvanceBackgroundWork(*this);
  const CommandEntry* entry = Commands().Find(code);
  // On a JBOD subsystem only entries registered with jbod set are served; the rest answer 'H' as
  // if unknown.
  if (entry == nullptr || (state_.jbod && !entry->jbod)) {
    return Answer::Status(letter::kNotAvailable);
  }
  Answer answer = entry->handler(*this, payload);
  // Any other command may have changed the model; the SNMP engine only reads it.
  if (code != kSnmpCommand) ++state_.generation;
  return answer;
}

const std::vector<MibObject>& Firmware::MibView() {
  // The built flag is needed because the cached generation starts at 0, which can equal the
  // model's generation on the first call.
  if (!mib_view_built_ || mib_view_generation_ != state_.generation) {
    mib_view_ = BuildMibView(state_);
    mib_view_generation_ = state_.generation;
    mib_view_built_ = true;
  }
  return mib_view_;
}

namespace {

int64_t SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

int64_t WallMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Whole seconds of a millisecond count, rounded down also before 1970.
std::time_t Seconds(int64_t ms) {
  // Dividing rounds toward zero, so negatives are shifted first: -1 ms gives (-1 - 999) / 1000 =
  // -1, not 0.
  return static_cast<std::time_t>(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
}

}  // namespace

int64_t Firmware::NowMs() const { return SteadyMs() + state_.clock_skip_ms; }

std::tm Firmware::ControllerTime() const { return ControllerTimeAt(NowMs()); }

std::tm Firmware::ControllerTimeAt(int64_t at_ms) const {
  // The host's wall clock at that moment of the controller's clock.
  const std::time_t now = Seconds(WallMs() + state_.clock_skip_ms - (NowMs() - at_ms));
  std::tm host{};
  if (state_.clock_set_utc) {
    gmtime_r(&now, &host);
  } else {
    localtime_r(&now, &host);
  }
  // timegm reads the host's broken-down time as if it were UTC, so the stored offset applies to
  // whichever zone was chosen when the time was set.
  std::time_t wall = timegm(&host) + static_cast<std::time_t>(state_.clock_offset_s);
  std::tm out{};
  gmtime_r(&wall, &out);
  return out;
}

void Firmware::SetControllerTime(const std::tm& t, bool utc) {
  std::tm given = t;
  const std::time_t now = Seconds(WallMs() + state_.clock_skip_ms);
  std::tm host{};
  if (utc) {
    gmtime_r(&now, &host);
  } else {
    localtime_r(&now, &host);
  }
  state_.clock_set_utc = utc;
  // If the host reads 12:00:00 and 12:00:30 is given, the offset is 30 s, which ControllerTimeAt
  // adds from then on.
  state_.clock_offset_s =
      static_cast<int64_t>(timegm(&given)) - static_cast<int64_t>(timegm(&host));
}

void Firmware::LogEvent(int type, int code, int byte2, const std::string& name) {
  LogEventAt(type, code, byte2, name, NowMs());
}

void Firmware::LogEventAt(int type, int code, int byte2, const std::string& name, int64_t at_ms) {
  uint32_t stamp;
  if (state_.calendar_time_stamps) {
    std::tm t = ControllerTimeAt(at_ms);
    stamp = CalendarStamp(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  } else {
    const std::time_t then = Seconds(WallMs() + state_.clock_skip_ms - (NowMs() - at_ms));
    // Without calendar stamps the stamp is the number of seconds since this Firmware was
    // constructed, held at 0 or more and kept to 31 bits.
    stamp = static_cast<uint32_t>(std::max<std::time_t>(0, then - started_)) & 0x7FFFFFFFu;
  }
  state_.events.Append(static_cast<uint8_t>(type), static_cast<uint8_t>(code),
                       static_cast<uint8_t>(byte2), stamp, name);
  // Moving the generation on makes MibView rebuild, so the new event is served.
  ++state_.generation;
}

}  // namespace kavsim
