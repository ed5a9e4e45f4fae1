// Picks the Gimli back end once per process: the fastest one this CPU can run. The order below
// is the measured one (bench/hydrogen: AVX-512VL beats SSSE3 beats SSE2 beats portable).
#include "platform/hydrogen/hydrogen_internal.h"

#include <array>
#include <atomic>

namespace hydro_internal {

#if defined(__x86_64__)
bool gimli_cpu_has_ssse3() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3");
}

// __builtin_cpu_supports also checks that the operating system saves the AVX-512 registers.
bool gimli_cpu_has_avx512() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl");
}
#endif

namespace {

// Fastest first.
constexpr std::array kImpls = {
#if defined(__x86_64__)
    &gimli_avx512,
    &gimli_ssse3,
    &gimli_sse2,
#endif
    &gimli_portable,
};

std::atomic<const GimliImpl*> g_active{nullptr};

const GimliImpl* choose() {
  for (const GimliImpl* impl : kImpls) {
    if (impl->supported())
      return impl;
  }
  return &gimli_portable;
}

} // namespace

std::span<const GimliImpl* const> gimli_impls() {
  return kImpls;
}

const GimliImpl& gimli() {
  const GimliImpl* impl = g_active.load(std::memory_order_relaxed);
  if (impl == nullptr) [[unlikely]] {
    // Racing first callers all compute the same answer.
    impl = choose();
    g_active.store(impl, std::memory_order_relaxed);
  }
  return *impl;
}

const GimliImpl* gimli_use(const GimliImpl* impl) {
  const GimliImpl* previous = &gimli();
  if (impl != nullptr && impl->supported())
    g_active.store(impl, std::memory_order_relaxed);
  return previous;
}

} // namespace hydro_internal
