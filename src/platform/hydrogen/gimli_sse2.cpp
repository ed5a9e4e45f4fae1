// Gimli back end: Baseline x86-64 (SSE2 only): rotations are shift pairs, swaps are lane shuffles.
// Compiled with this back end's -m flags (see CMakeLists.txt); it is only called once
// gimli_select has checked the CPU.
#if defined(__x86_64__)
#include "platform/hydrogen/gimli_x86.h"

namespace hydro_internal {

const GimliImpl gimli_sse2 = {"sse2", [] { return true; }, permute, absorb, encrypt, decrypt,
                              squeeze};

} // namespace hydro_internal
#endif
