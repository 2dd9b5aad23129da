#pragma once
// One key-model session per analysis thread, created on first use in that thread and kept
// until the thread ends. Without ONNX Runtime in the build, creation always fails.
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace qrtn {

class SKeyRunner {
public:
    SKeyRunner();
    ~SKeyRunner();
    SKeyRunner(const SKeyRunner&) = delete;
    SKeyRunner& operator=(const SKeyRunner&) = delete;

    // The calling thread's runner.
    static SKeyRunner& ThisThread();

    // Whether the build can run the model at all.
    static bool Available();

    // Creates this thread's session from the model file; on failure one WARN line and the
    // runner stays not ready.
    bool Create(const std::string& modelPath);
    bool Ready() const;

    // The class index 0..23 and its probability for mono 22050 Hz samples, or -1 (with a
    // WARN line) when inference fails or the model's output is not at least 24 floats.
    std::int32_t Run(std::span<const float> samples, float& confidence);

    // Makes every thread's runner count as not ready (test hook of the model search).
    static void InvalidateAll();

private:
    struct Session;
    std::unique_ptr<Session> session_;
    std::uint64_t generation_ = 0;
};

}  // namespace qrtn
