#pragma once
// Run as root, permission bits hold for nobody: a test that needs a write refused takes the
// unprivileged user 65534 for the call. As any other user these change nothing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace qrtn::test {

inline constexpr uid_t kUnprivilegedUid = 65534;

class EffectiveUser {
public:
    explicit EffectiveUser(uid_t uid = kUnprivilegedUid) : active_(::geteuid() == 0) {
        if (active_) EXPECT_EQ(::seteuid(uid), 0);
    }
    ~EffectiveUser() {
        if (active_) EXPECT_EQ(::seteuid(0), 0);
    }
    EffectiveUser(const EffectiveUser&) = delete;
    EffectiveUser& operator=(const EffectiveUser&) = delete;

private:
    bool active_;
};

// Lets every user enter and read path and each folder above it up to top (a mkdtemp folder is
// its owner's alone); nothing outside top is touched.
inline void LetEveryoneReach(const std::string& path, const std::string& top) {
    if (path != top && path.rfind(top + "/", 0) != 0) {
        ADD_FAILURE() << path << " is not inside " << top;
        return;
    }
    for (std::filesystem::path p = path; p.string().size() >= top.size(); p = p.parent_path()) {
        std::filesystem::permissions(p, static_cast<std::filesystem::perms>(0755));
        if (p.string().size() == top.size()) break;
    }
}

}  // namespace qrtn::test
