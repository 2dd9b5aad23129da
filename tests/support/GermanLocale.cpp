#include "support/GermanLocale.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <locale>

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

}  // namespace

GermanLocale::GermanLocale(const std::string& scratch) {
    savedC_ = std::setlocale(LC_ALL, nullptr);
    if (const char* v = std::getenv("LOCPATH")) savedLocPath_ = v;
    if (std::setlocale(LC_ALL, kName) == nullptr && MakeLocale(scratch + "/locales")) {
        setenv("LOCPATH", (scratch + "/locales").c_str(), 1);
        std::setlocale(LC_ALL, kName);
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
