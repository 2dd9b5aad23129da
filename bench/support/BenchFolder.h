#pragma once
// A temporary folder for the files of one benchmark run, removed when the run ends.
#include <string>
#include <string_view>

namespace qrtn::bench {

class BenchFolder {
public:
    // Aborts the run when no folder can be made: no benchmark is worth running without it.
    explicit BenchFolder(std::string_view tag);
    ~BenchFolder();
    BenchFolder(const BenchFolder&) = delete;
    BenchFolder& operator=(const BenchFolder&) = delete;

    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

}  // namespace qrtn::bench
