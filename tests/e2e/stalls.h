// How long the page's thread answered nothing: a 10 ms timer that notes the longest time
// between two of its turns. A task that holds the thread delays the next turn by its length.
#pragma once

#include "e2e/support/webdriver.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>

namespace e2e {

// Starts the watch afresh in the page (until the page is loaded again).
inline void watch_stalls(Session& page) {
  page.execute("clearInterval(window.__stallWatch);"
               "const w = {longest: 0, last: performance.now()}; window.__stalls = w;"
               "window.__stallWatch = setInterval(() => { const now = performance.now();"
               " w.longest = Math.max(w.longest, now - w.last); w.last = now; }, 10);");
}

// The longest time between two turns of the timer since the watch started, in milliseconds,
// once the timer has turned again; noted in the test's record under `name` and printed.
inline double longest_stall(Session& page, const std::string& name) {
  const double ms =
      page.execute_async("const done = arguments[0], w = window.__stalls, from = w.last;"
                         "const wait = () => w.last > from ? done(w.longest) : setTimeout(wait, 5);"
                         "wait();")
          .get<double>();
  ::testing::Test::RecordProperty(name, std::to_string(static_cast<int>(ms)));
  std::printf("longest stall, %s: %.0f ms\n", name.c_str(), ms);
  return ms;
}

} // namespace e2e
