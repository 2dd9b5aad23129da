#pragma once
// A fake "zenity" for tests of the file dialogs' back-end: a script in a folder of its own,
// first on this process's PATH while the object lives. Each call n (1, 2, ...) records its
// arguments (NUL-separated) and its LC_ALL, then writes the output, error text and exit code the
// test gave for that call (default: no output, exit 0). Hang() makes later calls wait until
// ended from outside (the waiting process's id is then in Pid()).
#include <string>
#include <vector>

namespace qrtn::test {

class FakeZenity {
public:
    // The script goes into folder + "/zenity-bin". With systemTools the rest of PATH stays as it
    // was behind it (the real program's tests need sox, xdotool and the like); else only the few
    // tools the script needs follow.
    explicit FakeZenity(const std::string& folder, bool systemTools = false);
    ~FakeZenity();
    FakeZenity(const FakeZenity&) = delete;
    FakeZenity& operator=(const FakeZenity&) = delete;

    void Answer(int call, const std::string& output, int exitCode = 0, const std::string& error = {});
    void Hang();
    // Calls made so far.
    int Calls() const;
    std::vector<std::string> Arguments(int call) const;
    std::string LcAll(int call) const;
    // A PATH without the fake and without any real zenity: the few tools the script needs.
    std::string PathWithoutZenity() const;
    const std::string& Folder() const { return bin_; }

private:
    std::string bin_;
    std::string savedPath_;
    bool hadPath_ = false;
};

}  // namespace qrtn::test
