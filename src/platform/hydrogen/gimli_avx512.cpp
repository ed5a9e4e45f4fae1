// Gimli back end: AVX-512VL on 128-bit registers: one-instruction rotations (vprold) and three-way
// XORs (vpternlogd), plus the SSSE3 byte shuffle for the swaps. Compiled with this back end's -m
// flags (see CMakeLists.txt); it is only called once gimli_select has checked the CPU.
#if defined(__x86_64__)
#include "platform/hydrogen/gimli_x86.h"

namespace hydro_internal {

const GimliImpl gimli_avx512 = {"avx512", gimli_cpu_has_avx512, permute, absorb, encrypt, decrypt,
                                squeeze};

} // namespace hydro_internal
#endif
