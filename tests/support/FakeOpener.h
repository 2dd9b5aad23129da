#pragma once
// A fake "xdg-open" for tests of what the program hands the desktop's opener: a script in a
// folder of its own that records every argument it gets (NUL-separated, after their count) and
// nothing else. Install() puts it first on this process's PATH until the opener is destroyed;
// PathWith() gives the PATH a child program should get instead.
#include <optional>
#include <string>
#include <vector>

namespace qrtn::test {

class FakeOpener {
public:
    // The script goes into folder + "/bin", its record into folder + "/opened".
    explicit FakeOpener(const std::string& folder);
    ~FakeOpener();
    FakeOpener(const FakeOpener&) = delete;
    FakeOpener& operator=(const FakeOpener&) = delete;

    void Install();
    std::string PathWith() const;

    // The arguments of the one call made, once it has finished (an empty list after 20 s
    // without a call, {"<bad record>"} for a record that does not parse); the record is removed.
    std::vector<std::string> TakeArguments();
    // Whether a call has been recorded and not taken yet.
    bool Called() const;

private:
    std::string bin_;
    std::string record_;
    bool installed_ = false;
    std::optional<std::string> savedPath_;
};

}  // namespace qrtn::test
