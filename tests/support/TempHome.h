#pragma once
// A fresh home for one test: HOME, the XDG folders and TMPDIR point into a new temporary
// folder, which is removed (and the environment restored) afterwards.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

namespace qrtn::test {

class TempHome {
public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::string& Root() const { return root_; }
    // Where the program's local data, roaming data and temporary folders are.
    std::string DataHome() const { return root_ + "/data"; }
    std::string ConfigHome() const { return root_ + "/config"; }
    std::string RuntimeDir() const { return root_ + "/run"; }
    std::string AppDataFolder() const { return DataHome() + "/Quarrytone"; }

private:
    std::string root_;
    std::map<std::string, std::optional<std::string>> saved_;
};

// Test fixture base that gives every test its own TempHome.
class TempHomeTest : public ::testing::Test {
protected:
    TempHome home;
};

// Reads a whole file as bytes; empty when it cannot be read.
std::string ReadFileBytes(const std::string& path);

// Writes bytes to a file, creating its folder; fails the test when it cannot.
void WriteFileBytes(const std::string& path, const std::string& bytes);

// A file of the given size that holds head and then a hole (no disk space for the rest), for
// tests that look only at sizes and headers.
void WriteSparseFile(const std::string& path, long long size, const std::string& head = {});

// The same, then dates the file ageSeconds into the past.
void WriteAgedFile(const std::string& path, const std::string& bytes, int ageSeconds);

}  // namespace qrtn::test
