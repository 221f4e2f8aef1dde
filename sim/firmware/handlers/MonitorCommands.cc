// Command 27: the hardware-monitor readings in counted groups and a trailer;
// on kind-3 controllers a payload addresses one monitor unit instead.
#include "sim/firmware/Firmware.h"
#include "sim/model/Records.h"

namespace kavsim {
namespace {

Answer MonitorReadings(Firmware& fw, Payload payload) {
  if (fw.state().AddressesByUnit() && !payload.empty()) return MonitorUnitCommand(fw, payload);
  return Answer::Data(HardwareMonitorReply(fw.state()));
}

}  // namespace

void RegisterMonitorCommands(CommandRegistry& r) { r.Register(27, MonitorReadings); }

}  // namespace kavsim
