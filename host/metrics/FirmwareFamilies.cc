// The firmware objects as metric families, in base units. Whatever the agent
// handed over ends up only in label values and gauge values, made safe here: a
// value of the wrong type is left out, and text is shown as printable ASCII,
// so no answer from a controller can make the exposition invalid.
#include "host/metrics/FirmwareFamilies.h"

#include "platform/oid_text.h"

#include <map>
#include <optional>
#include <string>

#include "host/metrics/FirmwareObjects.h"

namespace kavhost {
namespace {

// Label values are shown as they come where they are printable ASCII, the
// only characters a DisplayString has; anything else becomes '?'.
std::string Printable(const std::string& bytes) {
  std::string text;
  for (unsigned char c : bytes) text += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
  return text;
}

std::string IndexText(const OidVector& index) { return kav::DottedOid(index.data(), index.size()); }

bool IsNumber(uint8_t type) {
  return type == kTypeInteger || type == kTypeCounter32 || type == kTypeGauge32 ||
         type == kTypeTimeTicks || type == kTypeUnsigned32 || type == kTypeCounter64;
}

// kavHwMonStatus's noReading: the sensor gives no value.
constexpr int64_t kNoReading = 2;

// The metric a sensor's reading goes to, by its kavHwMonType; nullptr for a
// sensor whose kind is not known.
const MonitorReading* ReadingOf(const std::map<std::string, int64_t>& types,
                                const std::string& index) {
  auto type = types.find(index);
  if (type == types.end()) return nullptr;
  for (const MonitorReading& reading : MonitorReadings())
    if (reading.type == type->second) return &reading;
  return nullptr;
}

}  // namespace

std::vector<prometheus::MetricFamily> FirmwareFamilies(
    const std::array<ControllerRecord, kMaxControllers + 1>& controllers) {
  std::vector<prometheus::MetricFamily> families;
  std::map<std::string, size_t> family_of;  // by metric name
  auto add_family = [&](const std::string& name, const std::string& help) {
    prometheus::MetricFamily family;
    family.name = name;
    family.help = help;
    family.type = prometheus::MetricType::Gauge;
    family_of[name] = families.size();
    families.push_back(std::move(family));
  };
  for (const FirmwareObject& object : FirmwareObjects()) {
    if (IsMonitorReading(object)) {
      for (const MonitorReading& reading : MonitorReadings())
        add_family(reading.metric, reading.help);
    } else {
      add_family(ExportedName(object), std::string(object.help) + " (" + object.mib_name + ")");
    }
  }
  prometheus::MetricFamily up;
  up.name = "kav_controller_up";
  up.help =
      "1 when the controller answered its last query, 0 when it did not (its objects "
      "then keep the values of its last complete walk)";
  up.type = prometheus::MetricType::Gauge;
  prometheus::MetricFamily last_answer;
  last_answer.name = "kav_controller_last_answer_timestamp_seconds";
  last_answer.help = "When the controller last answered a query, in seconds since the epoch";
  last_answer.type = prometheus::MetricType::Gauge;

  for (uint32_t n = 1; n <= kMaxControllers; ++n) {
    const ControllerRecord& record = controllers[n];
    if (!record.known) continue;
    const std::string controller = std::to_string(n);
    prometheus::ClientMetric metric;
    metric.label.push_back({"controller", controller});
    metric.gauge.value = record.up ? 1 : 0;
    up.metric.push_back(metric);
    if (record.last_answer > 0) {
      metric.gauge.value = record.last_answer;
      last_answer.metric.push_back(std::move(metric));
    }

    // The hardware monitor's rows: what each sensor measures and whether it
    // gives a reading, by the row's index (those columns come in the walk
    // before and after the reading's).
    std::map<std::string, int64_t> sensor_type, sensor_status;
    for (const HostBinding& binding : record.objects) {
      std::optional<FirmwareInstance> instance = IdentifyInstance(binding.name);
      if (!instance || instance->controller != n || !binding.value_valid ||
          binding.value.type != kTypeInteger)
        continue;
      const std::string name = instance->object->mib_name;
      if (name == "kavHwMonType") sensor_type[IndexText(instance->index)] = binding.value.number;
      if (name == "kavHwMonStatus")
        sensor_status[IndexText(instance->index)] = binding.value.number;
    }

    OidVector previous;
    for (const HostBinding& binding : record.objects) {
      // A walk answers in strictly increasing order; anything else would
      // repeat a series.
      if (!previous.empty() && CompareOids(binding.name, previous) <= 0) continue;
      previous = binding.name;
      std::optional<FirmwareInstance> instance = IdentifyInstance(binding.name);
      if (!instance || instance->controller != n || !binding.value_valid) continue;
      const FirmwareObject& object = *instance->object;
      const std::string index = IndexText(instance->index);
      prometheus::ClientMetric sample;
      sample.label.push_back({"controller", controller});
      if (object.index_name != nullptr)
        sample.label.push_back({SnakeName(object.index_name), index});
      std::string family = ExportedName(object);
      if (object.text) {
        if (binding.value.type != kTypeOctets) continue;
        sample.label.push_back({SnakeName(object.mib_name), Printable(binding.value.bytes)});
        sample.gauge.value = 1;
      } else {
        if (!IsNumber(binding.value.type)) continue;
        const double value = binding.value.type == kTypeCounter64
                                 ? static_cast<double>(binding.value.counter64)
                                 : static_cast<double>(binding.value.number);
        if (object.zero_is_none && value == 0) continue;
        double scale = object.scale;
        if (IsMonitorReading(object)) {
          const MonitorReading* reading = ReadingOf(sensor_type, index);
          if (reading == nullptr || sensor_status[index] == kNoReading) continue;
          family = reading->metric;
          scale = reading->scale;
        }
        sample.gauge.value = value * scale;
        if (!object.enums.empty()) {
          const char* name = EnumName(object, static_cast<int32_t>(binding.value.number));
          sample.label.push_back({EnumLabelName(object.mib_name), name ? name : "unknown"});
        }
      }
      families[family_of[family]].metric.push_back(std::move(sample));
    }
  }

  std::vector<prometheus::MetricFamily> out;
  out.push_back(std::move(up));
  if (!last_answer.metric.empty()) out.push_back(std::move(last_answer));
  for (prometheus::MetricFamily& family : families)
    if (!family.metric.empty()) out.push_back(std::move(family));
  return out;
}

}  // namespace kavhost
