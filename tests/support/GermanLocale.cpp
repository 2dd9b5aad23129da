#include "support/GermanLocale.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <locale>
#include <string>
#include <system_error>

#include <unistd.h>

#include "platform/Launcher.h"

namespace qrtn::test {
namespace {

constexpr const char* kName = "de_DE.UTF-8";

struct CommaPunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

bool MakeLocale(const std::string& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // localedef exits with 1 for warnings while still writing the locale.
    const int status =
        platform::RunProcess({"localedef", "-i", "de_DE", "-f", "UTF-8", folder + "/" + kName});
    return status == 0 || status == 1;
}

// The locale made once beside the test program, for every test of the build tree: localedef
// takes about two seconds of processor time, and over a dozen tests need it. Made under a name
// of this process's own and renamed into place, so that tests running side by side never read
// a half-written one; empty when the folder cannot be written.
std::string SharedLocaleFolder() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path shared = fs::read_symlink("/proc/self/exe", ec).parent_path() / "locales";
    if (ec) return {};
    if (fs::exists(shared / kName / "LC_CTYPE", ec)) return shared.string();
    const fs::path own = shared.string() + "." + std::to_string(::getpid());
    if (MakeLocale(own.string())) fs::rename(own, shared, ec);  // fails harmlessly when another won
    fs::remove_all(own, ec);
    return fs::exists(shared / kName / "LC_CTYPE", ec) ? shared.string() : std::string();
}

}  // namespace

GermanLocale::GermanLocale(const std::string& scratch) {
    savedC_ = std::setlocale(LC_ALL, nullptr);
    if (const char* v = std::getenv("LOCPATH")) savedLocPath_ = v;
    if (std::setlocale(LC_ALL, kName) == nullptr) {
        std::string folder = SharedLocaleFolder();
        if (folder.empty() && MakeLocale(scratch + "/locales")) folder = scratch + "/locales";
        if (!folder.empty()) {
            setenv("LOCPATH", folder.c_str(), 1);
            std::setlocale(LC_ALL, kName);
        }
    }
    // The locale takes ownership of the facet.
    std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
}

GermanLocale::~GermanLocale() {
    std::locale::global(std::locale::classic());
    std::setlocale(LC_ALL, savedC_.c_str());
    if (savedLocPath_)
        setenv("LOCPATH", savedLocPath_->c_str(), 1);
    else
        unsetenv("LOCPATH");
}

bool GermanLocale::CLibraryActive() const {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%.1f", 1.5);
    return std::string(buf) == "1,5";
}

}  // namespace qrtn::test
