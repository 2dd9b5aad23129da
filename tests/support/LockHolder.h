#pragma once
// Another process that holds an exclusive lock (flock) on a file while this object lives, as a
// running copy of the program holds the temporary it is writing.
#include <string>

#include <sys/types.h>

namespace qrtn::test {

class LockHolder {
public:
    // Returns once the lock is held; held() is false when it could not be taken.
    explicit LockHolder(const std::string& path);
    ~LockHolder() { Release(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    bool held() const { return held_; }
    // Ends the process, as a kill would, which drops the lock.
    void Release();

private:
    pid_t pid_ = -1;
    bool held_ = false;
};

}  // namespace qrtn::test
