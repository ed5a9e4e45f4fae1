// Gimli back end: SSSE3: the 24-bit rotation and the pending swap become one byte shuffle.
// Compiled with this back end's -m flags (see CMakeLists.txt); it is only called once
// gimli_select has checked the CPU.
#if defined(__x86_64__)
#include "platform/hydrogen/gimli_x86.h"

namespace hydro_internal {

const GimliImpl gimli_ssse3 = {"ssse3", gimli_cpu_has_ssse3, permute, absorb, encrypt, decrypt,
                               squeeze};

} // namespace hydro_internal
#endif
