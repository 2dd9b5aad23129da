#include "platform/GlDriverPin.h"

#include <dlfcn.h>
#include <link.h>

#include <string>
#include <string_view>
#include <vector>

namespace qrtn::platform {

void KeepGlDriversLoaded() noexcept {
    try {
        std::vector<std::string> drivers;
        dl_iterate_phdr(
            [](dl_phdr_info* info, size_t, void* out) {
                const std::string_view name = info->dlpi_name != nullptr ? info->dlpi_name : "";
                if (name.ends_with("_dri.so")) static_cast<std::vector<std::string>*>(out)->emplace_back(name);
                return 0;
            },
            &drivers);
        // Outside the walk, which holds the loader's lock. An extra reference that is never
        // released: only the exit unloads the module.
        for (const std::string& driver : drivers) dlopen(driver.c_str(), RTLD_NOW | RTLD_NOLOAD);
    } catch (...) {
        // Out of memory: the drivers are unloaded as before.
    }
}

}  // namespace qrtn::platform
