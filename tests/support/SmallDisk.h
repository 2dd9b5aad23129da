#pragma once
// A full disk on demand: a tmpfs of a given size mounted on a fresh folder for one test, and
// lazily unmounted when it goes. Mounting needs root (or a mount namespace of one's own); a test
// skips when mounted() is false.
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace qrtn::test {

class SmallDisk {
public:
    // size: tmpfs's "size=" value ("8k", "128k").
    SmallDisk(std::string folder, const std::string& size) : folder_(std::move(folder)) {
        std::filesystem::create_directories(folder_);
        const std::string options = "size=" + size;
        mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", 0, options.c_str()) == 0;
        if (!mounted_) error_ = std::strerror(errno);
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    // Why the mount failed.
    const std::string& error() const { return error_; }
    const std::string& folder() const { return folder_; }

private:
    std::string folder_;
    bool mounted_ = false;
    std::string error_;
};

}  // namespace qrtn::test
