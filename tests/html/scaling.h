// How a cost grows with the input: the CPU time of the calling thread for an
// input of size n and of size 8n, the best of a few runs each. A linear cost
// grows about 8 times, a quadratic one 64 times; the tests allow 24, far
// from both, so a busy machine does not decide the result.
#pragma once

#include <algorithm>
#include <ctime>
#include <functional>
#include <string>

namespace tv::testing {

inline double threadCPUSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The best of three runs of work over make(n).
inline double bestCPUSeconds(const std::function<std::string(size_t)>& make, size_t n,
                             const std::function<void(const std::string&)>& work) {
  std::string input = make(n);
  double best = 1e9;
  for (int run = 0; run < 3; run++) {
    double t0 = threadCPUSeconds();
    work(input);
    best = std::min(best, threadCPUSeconds() - t0);
  }
  return best;
}

inline constexpr double kLinearGrowthBound = 24;

// The cost at 8n over the cost at n.
inline double growth(const std::function<std::string(size_t)>& make, size_t n,
                     const std::function<void(const std::string&)>& work) {
  double small = bestCPUSeconds(make, n, work);
  double large = bestCPUSeconds(make, 8 * n, work);
  return large / std::max(small, 1e-6);
}

}  // namespace tv::testing
