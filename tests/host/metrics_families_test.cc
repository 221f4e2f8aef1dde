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
      Integer({2, 1, 1, 3, 6}, 2, 3),                    // sensor 6 is a temperature
      Text({4, 1, 1, 2, 1}, 2, std::string("Arch\"\\\n\xff")),  // hostile text
      Integer({4, 1, 1, 7, 1}, 2, 2),                    // volume set 1 degraded
      Integer({4, 1, 1, 7, 2}, 2, 9),                    // a state the MIB does not name
  };
  controllers[3].known = true;  // stopped answering: no objects, up 0
  controllers[3].objects = {Integer({1, 6, 0}, 3, 1024)};
  EXPECT_EQ(Exposition(controllers),
            "kav_controller_up{controller=\"2\"} 1\n"
            "kav_controller_up{controller=\"3\"} 0\n"
            "kav_ctl_model_info{controller=\"2\",ctl_model=\"KV-1680\"} 1\n"
            "kav_ctl_memory_size{controller=\"2\"} 512\n"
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
      Integer({1, 6, 0}, 1, 999),   // the same name again
      Integer({1, 5, 0}, 1, 1),     // going backwards
      Text({1, 7, 0}, 1, "3"),      // text where the MIB has a number
      Integer({1, 8, 0}, 1, 1),     // a number where the MIB has text
      invalid,
      Integer({1, 9, 0}, 2, 128),   // another controller's name
      Integer({1, 99, 0}, 1, 5),    // no such object
  };
  EXPECT_EQ(Exposition(controllers),
            "kav_controller_up{controller=\"1\"} 1\n"
            "kav_ctl_memory_size{controller=\"1\"} 256\n");
  EXPECT_EQ(Exposition({}), "");
}

}  // namespace
}  // namespace kavhost
