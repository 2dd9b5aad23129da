#pragma once
// Switches the process to a German locale (decimal comma) for one test, so that tests can
// show that file formats do not follow the user's locale. Everything is put back afterwards.
#include <optional>
#include <string>

namespace qrtn::test {

class GermanLocale {
public:
    // de_DE.UTF-8 for the C library (made with localedef beside the test program, or under
    // scratch where that folder cannot be written, when the system has none) and a
    // decimal-comma C++ global locale.
    explicit GermanLocale(const std::string& scratch);
    ~GermanLocale();
    GermanLocale(const GermanLocale&) = delete;
    GermanLocale& operator=(const GermanLocale&) = delete;

    // Whether printf really writes "1,5" now; false when no German locale could be had.
    bool CLibraryActive() const;

private:
    std::string savedC_;
    std::optional<std::string> savedLocPath_;
};

}  // namespace qrtn::test
