// Linked into every test program: what the environment of each test process, and of every
// program it starts, must hold before any test runs.
#include <cstdlib>

namespace {

// The OpenGL driver's on-disk shader cache writes from threads of its own, which the race
// detector reports and whose timing no test controls; without it the driver starts none.
const bool kShaderCacheOff = ::setenv("MESA_SHADER_CACHE_DISABLE", "true", 1) == 0;

}  // namespace
