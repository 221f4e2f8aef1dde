// A/B comparisons that hold still on a shared machine: both sides run in the
// same short rounds, one after the other (the order swapped every round, so
// neither always meets a cold cache or a freshly woken core), after warm-up
// rounds that are not counted. Each round gives one ratio; the figure is the
// median of the rounds' ratios, printed with their minimum and maximum on the
// same line. A disturbance lasting a round or two moves only the extremes.
#pragma once

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace kavbench {

struct Spread {
  double median = 0;
  double min = 0;
  double max = 0;
  int rounds = 0;
};

inline Spread SpreadOf(std::vector<double> values) {
  Spread s;
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  s.rounds = static_cast<int>(values.size());
  s.min = values.front();
  s.max = values.back();
  const size_t n = values.size();
  s.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return s;
}

// Rounds of a() and b(), each returning what one run of its side measured (a
// time, a rate, a CPU cost); the ratios a/b per round, after `warmup` rounds
// that only run.
inline Spread Interleave(int rounds, int warmup, const std::function<double()>& a,
                         const std::function<double()>& b, std::vector<double>* a_values = nullptr,
                         std::vector<double>* b_values = nullptr) {
  for (int i = 0; i < warmup; ++i) {
    a();
    b();
  }
  std::vector<double> ratios;
  for (int round = 0; round < rounds; ++round) {
    double va, vb;
    if (round % 2 == 0) {
      va = a();
      vb = b();
    } else {
      vb = b();
      va = a();
    }
    if (a_values != nullptr) a_values->push_back(va);
    if (b_values != nullptr) b_values->push_back(vb);
    ratios.push_back(vb != 0 ? va / vb : 0);
  }
  return SpreadOf(ratios);
}

// `name: median unit (min X, max Y, N rounds)`
inline void Print(const char* name, const Spread& s, const char* unit,
                  const char* format = "%.3f") {
  char value[64], low[64], high[64];
  std::snprintf(value, sizeof value, format, s.median);
  std::snprintf(low, sizeof low, format, s.min);
  std::snprintf(high, sizeof high, format, s.max);
  std::printf("%s: %s %s (min %s, max %s, %d rounds)\n", name, value, unit, low, high, s.rounds);
}

}  // namespace kavbench
