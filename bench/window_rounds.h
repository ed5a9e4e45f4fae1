// What the benchmarks that drive the real window share: the page-side helpers of their scripts
// and the summaries of their rounds.
#pragma once

#include <algorithm>
#include <fstream>
#include <vector>

namespace bench {

// The page's router, frames, and an empty route to leave for between rounds.
constexpr char page_basics[] = R"JS(
  const router = document.getElementById('app').__vue_app__.config.globalProperties.$router;
  const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
  // A message posted during a frame's update arrives once that frame has been drawn, before any
  // task that was queued after it: the moment the frame is on the screen.
  const drawn = () => new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = resolve;
    channel.port2.postMessage(0);
  });
  const idle = async () => { await router.push('/bench-idle'); await frame(); await frame(); };
)JS";

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The machine's one-minute load average, printed beside the figures it may have bent.
inline double load_average() {
  std::ifstream in("/proc/loadavg");
  double one = 0;
  in >> one;
  return one;
}

} // namespace bench
