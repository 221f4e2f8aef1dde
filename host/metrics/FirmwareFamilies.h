// Turns what the host knows of the controllers (their latest walks) into the
// metric families of the endpoint: kav_controller_up, one gauge family per
// numeric MIB object and one _info family per text object.
#pragma once

#include <array>
#include <vector>

#include <prometheus/metric_family.h>

#include "host/metrics/HostFigures.h"

namespace kavhost {

std::vector<prometheus::MetricFamily> FirmwareFamilies(
    const std::array<ControllerRecord, kMaxControllers + 1>& controllers);

}  // namespace kavhost
