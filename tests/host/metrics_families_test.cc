// What a scrape shows of the controllers the host knows: the text exposition
// prometheus-cpp writes from the families, for a healthy controller, one that
// stopped answering, and answers no controller should give.
#include <gtest/gtest.h>

#include <prometheus/text_serializer.h>

#include <sstream>

#include "host/metrics/FirmwareFamilies.h"

namespace kavhost {
namespace {

HostBinding Integer(OidVector tail, uint32_t controller, int64_t value) {
  HostBinding b;
  b.name = {1, 3, 6, 1, 4, 1, 47319, 1, controller};
  b.name.insert(b.name.end(), tail.begin(), tail.end());
  b.value.type = kTypeInteger;
  b.value.number = value;
  return b;
}

HostBinding Text(OidVector tail, uint32_t controller, const std::string& text) {
  HostBinding b = Integer(std::move(tail), controller, 0);
  b.value.type = kTypeOctets;
  b.value.bytes = text;
  return b;
}

std::string Exposition(const std::array<ControllerRecord, kMaxControllers + 1>& controllers) {
  std::ostringstream out;
  prometheus::TextSerializer().Serialize(out, FirmwareFamilies(controllers));
  std::string samples;
  std::istringstream lines(out.str());
  std::string line;
  while (std::getline(lines, line))
    if (!line.empty() && line[0] != '#') samples += line + "\n";
  return samples;
}

TEST(FirmwareFamiliesTest, ObjectsBecomeGaugesWithControllerIndexAndEnumerationLabels) {
  std::array<ControllerRecord, kMaxControllers + 1> controllers;
  controllers[2].known = controllers[2].up = true;
  controllers[2].objects = {
      Text({1, 1, 0}, 2, "KV-1680"),
      Integer({1, 6, 0}, 2, 512),
      Integer({2, 1, 1, 3, 6}, 2, 3),                           // sensor 6 is a temperature
      Text({4, 1, 1, 2, 1}, 2, std::string("Arch\"\\\n\xff")),  // hostile text
      Integer({4, 1, 1, 7, 1}, 2, 2),                           // volume set 1 degraded
      Integer({4, 1, 1, 7, 2}, 2, 9),                           // a state the MIB does not name
  };
  controllers[3].known = true;  // stopped answering: up 0, its last walk kept
  controllers[3].objects = {Integer({1, 6, 0}, 3, 1024)};
  EXPECT_EQ(Exposition(controllers),
            "kav_controller_up{controller=\"2\"} 1\n"
            "kav_controller_up{controller=\"3\"} 0\n"
            "kav_ctl_model_info{controller=\"2\",ctl_model=\"KV-1680\"} 1\n"
            "kav_ctl_memory_bytes{controller=\"2\"} 536870912\n"
            "kav_ctl_memory_bytes{controller=\"3\"} 1073741824\n"
            "kav_hw_mon_type{controller=\"2\",hw_mon_index=\"6\",type=\"temperature\"} 3\n"
            "kav_volume_set_name_info{controller=\"2\",volume_set_index=\"1\","
            "volume_set_name=\"Arch\\\"\\\\??\"} 1\n"
            "kav_volume_set_state{controller=\"2\",volume_set_index=\"1\",state=\"degraded\"} 2\n"
            "kav_volume_set_state{controller=\"2\",volume_set_index=\"2\",state=\"unknown\"} 9\n");
}

TEST(FirmwareFamiliesTest, AnswersNoControllerShouldGiveAreLeftOut) {
  std::array<ControllerRecord, kMaxControllers + 1> controllers;
  controllers[1].known = controllers[1].up = true;
  HostBinding invalid = Integer({1, 7, 0}, 1, 3);
  invalid.value_valid = false;
  controllers[1].objects = {
      Integer({1, 6, 0}, 1, 256),
      Integer({1, 6, 0}, 1, 999),  // the same name again
      Integer({1, 5, 0}, 1, 1),    // going backwards
      Text({1, 7, 0}, 1, "3"),     // text where the MIB has a number
      Integer({1, 8, 0}, 1, 1),    // a number where the MIB has text
      invalid,
      Integer({1, 9, 0}, 2, 128),  // another controller's name
      Integer({1, 99, 0}, 1, 5),   // no such object
  };
  EXPECT_EQ(Exposition(controllers),
            "kav_controller_up{controller=\"1\"} 1\n"
            "kav_ctl_memory_bytes{controller=\"1\"} 268435456\n");
  EXPECT_EQ(Exposition({}), "");
}

// Every quantity in its base unit, each kind of sensor reading a metric of its
// own, and "no reading" (a sensor's status, a disk's temperature of 0) as no
// sample rather than a 0 that an alert would take for a value.
TEST(FirmwareFamiliesTest, QuantitiesComeInBaseUnitsAndMissingReadingsAreLeftOut) {
  std::array<ControllerRecord, kMaxControllers + 1> controllers;
  controllers[1].known = controllers[1].up = true;
  controllers[1].last_answer = 1700000000.5;
  controllers[1].objects = {
      Integer({1, 12, 0}, 1, 1),           // raid sets
      Integer({2, 1, 1, 3, 1}, 1, 1),      // sensor 1: voltage
      Integer({2, 1, 1, 3, 2}, 1, 2),      // sensor 2: fan
      Integer({2, 1, 1, 3, 3}, 1, 3),      // sensor 3: temperature
      Integer({2, 1, 1, 3, 4}, 1, 3),      // sensor 4: temperature without a reading
      Integer({2, 1, 1, 3, 5}, 1, 9),      // sensor 5: a kind the MIB does not name
      Integer({2, 1, 1, 4, 1}, 1, 12160),  // mV
      Integer({2, 1, 1, 4, 2}, 1, 3260),   // RPM
      Integer({2, 1, 1, 4, 3}, 1, 47),     // degrees Celsius
      Integer({2, 1, 1, 4, 4}, 1, 0),
      Integer({2, 1, 1, 4, 5}, 1, 7),
      Integer({2, 1, 1, 6, 3}, 1, 1),  // ok
      Integer({2, 1, 1, 6, 4}, 1, 2),  // noReading
      Integer({3, 1, 1, 5, 1}, 1, 3815476),
      Integer({4, 1, 1, 6, 1}, 1, 64),   // stripe, KB
      Integer({4, 1, 1, 8, 1}, 1, 37),   // progress, percent
      Integer({5, 1, 1, 10, 1}, 1, 34),  // disk temperature
      Integer({5, 1, 1, 10, 2}, 1, 0),   // a disk that reports none
  };
  std::string exposition = Exposition(controllers);
  for (const char* line : {
           "kav_controller_last_answer_timestamp_seconds{controller=\"1\"} 1700000000.5\n",
           "kav_ctl_raid_sets{controller=\"1\"} 1\n",
           "kav_hw_mon_voltage_volts{controller=\"1\",hw_mon_index=\"1\"} 12.16\n",
           "kav_hw_mon_fan_speed_rpm{controller=\"1\",hw_mon_index=\"2\"} 3260\n",
           "kav_hw_mon_temperature_celsius{controller=\"1\",hw_mon_index=\"3\"} 47\n",
           "kav_raid_set_capacity_bytes{controller=\"1\",raid_set_index=\"1\"} 4000816562176\n",
           "kav_volume_set_stripe_size_bytes{controller=\"1\",volume_set_index=\"1\"} 65536\n",
           "kav_volume_set_progress_ratio{controller=\"1\",volume_set_index=\"1\"} 0.37\n",
           "kav_disk_temperature_celsius{controller=\"1\",disk_index=\"1\"} 34\n",
       }) {
    EXPECT_NE(exposition.find(line), std::string::npos) << line << "\nin\n" << exposition;
  }
  for (const char* absent : {"hw_mon_index=\"4\"} 0", "hw_mon_index=\"5\"} 7", "disk_index=\"2\"}",
                             "kav_hw_mon_value"}) {
    EXPECT_EQ(exposition.find(absent), std::string::npos) << absent << "\nin\n" << exposition;
  }
}

}  // namespace
}  // namespace kavhost
