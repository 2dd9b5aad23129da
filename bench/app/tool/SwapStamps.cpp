// Preloaded into a program under measurement: writes the monotonic time of every buffer swap,
// one line of nanoseconds each, to the file named by QRTN_SWAP_STAMPS. The same frame counter
// for every program, whatever it logs itself. Only the interface thread swaps.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

struct GLFWwindow;

namespace {

std::FILE* g_out = nullptr;

}  // namespace

extern "C" void glfwSwapBuffers(GLFWwindow* window) {
    using Swap = void (*)(GLFWwindow*);
    static const Swap real = reinterpret_cast<Swap>(dlsym(RTLD_NEXT, "glfwSwapBuffers"));
    if (real != nullptr) real(window);
    if (g_out == nullptr) {
        const char* path = std::getenv("QRTN_SWAP_STAMPS");
        if (path == nullptr || (g_out = std::fopen(path, "w")) == nullptr) return;
        std::setvbuf(g_out, nullptr, _IOLBF, 0);
    }
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    std::fprintf(g_out, "%lld\n", static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec);
}
