// The firmware objects as metric families. Whatever the agent handed over ends
// up only in label values and gauge values, made safe here: a value of the
// wrong type is left out, and text is shown as printable ASCII, so no answer
// from a controller can make the exposition invalid.
#include "host/metrics/FirmwareFamilies.h"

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

std::string IndexText(const OidVector& index) {
  std::string text;
  for (size_t i = 0; i < index.size(); ++i) text += (i ? "." : "") + std::to_string(index[i]);
  return text;
}

bool IsNumber(uint8_t type) {
  return type == kTypeInteger || type == kTypeCounter32 || type == kTypeGauge32 ||
         type == kTypeTimeTicks || type == kTypeUnsigned32 || type == kTypeCounter64;
}

}  // namespace

std::vector<prometheus::MetricFamily> FirmwareFamilies(
    const std::array<ControllerRecord, kMaxControllers + 1>& controllers) {
  std::vector<prometheus::MetricFamily> families;
  std::map<const FirmwareObject*, size_t> family_of;
  for (const FirmwareObject& object : FirmwareObjects()) {
    prometheus::MetricFamily family;
    family.name = MetricName(object.mib_name) + (object.text ? "_info" : "");
    family.help = std::string(object.help) + " (" + object.mib_name + ")";
    family.type = prometheus::MetricType::Gauge;
    family_of[&object] = families.size();
    families.push_back(std::move(family));
  }
  prometheus::MetricFamily up;
  up.name = "kav_controller_up";
  up.help = "1 when the controller answered its last query, 0 when it did not (its objects "
            "are then left out)";
  up.type = prometheus::MetricType::Gauge;

  for (uint32_t n = 1; n <= kMaxControllers; ++n) {
    const ControllerRecord& record = controllers[n];
    if (!record.known) continue;
    prometheus::ClientMetric metric;
    metric.label.push_back({"controller", std::to_string(n)});
    metric.gauge.value = record.up ? 1 : 0;
    up.metric.push_back(std::move(metric));
    if (!record.up) continue;
    OidVector previous;
    for (const HostBinding& binding : record.objects) {
      // A walk answers in strictly increasing order; anything else would
      // repeat a series.
      if (!previous.empty() && CompareOids(binding.name, previous) <= 0) continue;
      previous = binding.name;
      std::optional<FirmwareInstance> instance = IdentifyInstance(binding.name);
      if (!instance || instance->controller != n || !binding.value_valid) continue;
      const FirmwareObject& object = *instance->object;
      prometheus::ClientMetric sample;
      sample.label.push_back({"controller", std::to_string(n)});
      if (object.index_name != nullptr)
        sample.label.push_back({SnakeName(object.index_name), IndexText(instance->index)});
      if (object.text) {
        if (binding.value.type != kTypeOctets) continue;
        sample.label.push_back({SnakeName(object.mib_name), Printable(binding.value.bytes)});
        sample.gauge.value = 1;
      } else {
        if (!IsNumber(binding.value.type)) continue;
        sample.gauge.value = binding.value.type == kTypeCounter64
                                 ? static_cast<double>(binding.value.counter64)
                                 : static_cast<double>(binding.value.number);
        if (!object.enums.empty()) {
          const char* name = EnumName(object, static_cast<int32_t>(binding.value.number));
          sample.label.push_back({EnumLabelName(object.mib_name), name ? name : "unknown"});
        }
      }
      families[family_of[&object]].metric.push_back(std::move(sample));
    }
  }

  std::vector<prometheus::MetricFamily> out;
  out.push_back(std::move(up));
  for (prometheus::MetricFamily& family : families)
    if (!family.metric.empty()) out.push_back(std::move(family));
  return out;
}

}  // namespace kavhost
