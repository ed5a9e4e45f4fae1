// Throughput of the Gimli back ends and of what is built on them, and the cost of one full XX
// handshake. Every Gimli-based figure is given for each back end this CPU supports; the name of
// the one the library picks by itself is printed first. On x86-64 a "cycles/B" (or
// "cycles/perm") counter comes from the time-stamp counter, which ticks at the nominal clock.
#include "platform/hydrogen/hydrogen_internal.h"

#include <benchmark/benchmark.h>
#include <cstdio>
#include <string>
#include <vector>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace {

using hydro_internal::GimliImpl;

uint64_t ticks() {
#if defined(__x86_64__)
  return __rdtsc();
#else
  return 0;
#endif
}

// Reports cycles per unit (bytes, permutations) over the whole timed loop.
void cycles_per(benchmark::State& state, uint64_t start, double units, const char* name) {
#if defined(__x86_64__)
  if (units > 0) {
    state.counters[name] = benchmark::Counter(static_cast<double>(ticks() - start) / units);
  }
#else
  (void)state, (void)start, (void)units, (void)name;
#endif
}

const std::size_t kSizes[] = {64, 1024, 64 * 1024, 1024 * 1024};
const uint8_t kKey[32] = {1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16,
                          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

void permute(benchmark::State& state, const GimliImpl* impl) {
  uint32_t s[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  const uint64_t start = ticks();
  for (auto _ : state) {
    impl->permute(s, 0);
    benchmark::DoNotOptimize(s);
  }
  cycles_per(state, start, static_cast<double>(state.iterations()), "cycles/perm");
  state.SetBytesProcessed(state.iterations() * 16); // one rate block per permutation
}

// Runs `op(msg, box)` per iteration with `impl` in use and reports bytes of msg per second.
template <class Op>
void throughput(benchmark::State& state, const GimliImpl* impl, std::size_t size, Op op) {
  hydro_internal::gimli_use(impl);
  std::vector<uint8_t> msg(size, 0x5A);
  std::vector<uint8_t> box(size + hydro_secretbox_HEADERBYTES);
  hydro_secretbox_encrypt(box.data(), msg.data(), msg.size(), 7, "benchmrk", kKey);
  const uint64_t start = ticks();
  for (auto _ : state) {
    if (op(msg, box) != 0) {
      state.SkipWithError("operation failed");
      break;
    }
    benchmark::DoNotOptimize(msg.data());
    benchmark::DoNotOptimize(box.data());
  }
  const auto bytes = static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size);
  cycles_per(state, start, static_cast<double>(bytes), "cycles/B");
  state.SetBytesProcessed(bytes);
}

using Buf = std::vector<uint8_t>;

void hash(benchmark::State& state, const GimliImpl* impl, std::size_t size) {
  uint8_t out[hydro_hash_BYTES];
  throughput(state, impl, size, [&](Buf& msg, Buf&) {
    return hydro_hash_hash(out, sizeof out, msg.data(), msg.size(), "benchmrk", kKey);
  });
}

void seal(benchmark::State& state, const GimliImpl* impl, std::size_t size) {
  throughput(state, impl, size, [](Buf& msg, Buf& box) {
    return hydro_secretbox_encrypt(box.data(), msg.data(), msg.size(), 7, "benchmrk", kKey);
  });
}

// The seal without drawing its IV: the floor the drawn IV is measured against.
void seal_given_iv(benchmark::State& state, const GimliImpl* impl, std::size_t size) {
  const uint8_t iv[hydro_internal::secretbox_IVBYTES] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
  throughput(state, impl, size, [&](Buf& msg, Buf& box) {
    return hydro_internal::secretbox_encrypt_iv(box.data(), msg.data(), msg.size(), 7, "benchmrk",
                                                kKey, iv);
  });
}

void open(benchmark::State& state, const GimliImpl* impl, std::size_t size) {
  throughput(state, impl, size, [](Buf& msg, Buf& box) {
    return hydro_secretbox_decrypt(msg.data(), box.data(), box.size(), 7, "benchmrk", kKey);
  });
}

// xx_1 .. xx_4, both sides, fresh ephemeral keys each time; the library's own back end.
void handshake(benchmark::State& state, const GimliImpl* impl) {
  hydro_internal::gimli_use(impl);
  hydro_kx_keypair is;
  hydro_kx_keypair rs;
  hydro_kx_keygen(&is);
  hydro_kx_keygen(&rs);
  hydro_kx_state ini;
  hydro_kx_state res;
  uint8_t p1[hydro_kx_XX_PACKET1BYTES];
  uint8_t p2[hydro_kx_XX_PACKET2BYTES];
  uint8_t p3[hydro_kx_XX_PACKET3BYTES];
  hydro_kx_session_keypair ik;
  hydro_kx_session_keypair rk;
  for (auto _ : state) {
    if (hydro_kx_xx_1(&ini, p1, nullptr) != 0 || hydro_kx_xx_2(&res, p2, p1, nullptr, &rs) != 0 ||
        hydro_kx_xx_3(&ini, &ik, p3, nullptr, p2, nullptr, &is) != 0 ||
        hydro_kx_xx_4(&res, &rk, nullptr, p3, nullptr) != 0) {
      state.SkipWithError("handshake failed");
      break;
    }
    benchmark::DoNotOptimize(rk);
  }
  state.SetItemsProcessed(state.iterations());
}

void x25519(benchmark::State& state) {
  hydro_kx_keypair a;
  hydro_kx_keypair b;
  hydro_kx_keygen(&a);
  hydro_kx_keygen(&b);
  uint8_t out[32];
  for (auto _ : state) {
    if (hydro_internal::x25519(out, a.sk, b.pk, a.pk) != 0) {
      state.SkipWithError("x25519 failed");
      break;
    }
    benchmark::DoNotOptimize(out);
  }
}

// The per-message IV of hydro_secretbox_encrypt, from the buffered generator.
void random_iv(benchmark::State& state) {
  uint8_t iv[hydro_internal::secretbox_IVBYTES];
  for (auto _ : state) {
    hydro_random_buf(iv, sizeof iv);
    benchmark::DoNotOptimize(iv);
  }
}

void register_all() {
  const GimliImpl* chosen = &hydro_internal::gimli();
  std::printf("gimli back end chosen by the library: %s\n", chosen->name);
  benchmark::RegisterBenchmark("random_secretbox_iv", random_iv);
  benchmark::RegisterBenchmark("x25519_shared_secret", x25519);
  benchmark::RegisterBenchmark("kx_xx_handshake_both_sides", handshake, chosen);
  for (const GimliImpl* impl : hydro_internal::gimli_impls()) {
    if (!impl->supported())
      continue;
    const std::string name = impl->name;
    benchmark::RegisterBenchmark(("gimli_permute/" + name).c_str(), permute, impl);
    for (std::size_t size : kSizes) {
      const std::string suffix = name + "/" + std::to_string(size);
      benchmark::RegisterBenchmark(("hash/" + suffix).c_str(), hash, impl, size);
      benchmark::RegisterBenchmark(("secretbox_seal/" + suffix).c_str(), seal, impl, size);
      benchmark::RegisterBenchmark(("secretbox_seal_given_iv/" + suffix).c_str(), seal_given_iv,
                                   impl, size);
      benchmark::RegisterBenchmark(("secretbox_open/" + suffix).c_str(), open, impl, size);
    }
  }
}

} // namespace

int main(int argc, char** argv) {
  if (hydro_init() != 0)
    return 1;
  register_all();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
