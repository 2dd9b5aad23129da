#pragma once
// An X server of the test's own: Xvfb on a display number it picks itself (-displayfd), so that
// windows of other tests running at the same time cannot take the focus from the windows this
// test drives. Ended by its process id when the object goes.
#include <sys/types.h>

#include <optional>
#include <string>

namespace qrtn::test {

class PrivateDisplay {
public:
    PrivateDisplay();
    ~PrivateDisplay();
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;

    bool Ready() const { return !name_.empty(); }
    // ":N"; empty when the server could not start (Failure() says why).
    const std::string& Name() const { return name_; }
    const std::string& Failure() const { return failure_; }
    // DISPLAY names this server until the object goes (then its old value comes back), so that
    // the programs the test starts open their windows here.
    void MakeCurrent();

private:
    pid_t pid_ = -1;
    std::string name_;
    std::string failure_;
    bool current_ = false;
    std::optional<std::string> savedDisplay_;
};

}  // namespace qrtn::test
