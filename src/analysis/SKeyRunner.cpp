#include "analysis/SKeyRunner.h"

#include <unistd.h>

#include <atomic>

#include "core/Log.h"

#if defined(QRTN_HAVE_ONNX)
#define ORT_API_MANUAL_INIT
#include <onnxruntime_cxx_api.h>
#undef ORT_API_MANUAL_INIT

#include <cstdlib>
#include <mutex>
#include <optional>
#endif

namespace qrtn {
namespace {

#if defined(QRTN_HAVE_ONNX)
constexpr std::size_t kKeyClasses = 24;
#endif

// Raised by the test hook so that every thread drops the session it holds.
std::atomic<std::uint64_t> g_runnerGeneration{1};

}  // namespace

#if defined(QRTN_HAVE_ONNX)

namespace {

// Binds the C++ wrapper to the loaded library once; false when the library cannot serve the
// interface version the program was built against. A differing library version is logged.
bool BindRuntimeApi() {
    static const bool bound = [] {
        const OrtApiBase* base = OrtGetApiBase();
        const char* version = base != nullptr ? base->GetVersionString() : nullptr;
        const std::string versionText = version != nullptr ? version : "";
        // The library's minor version is the interface version it introduced.
        const std::size_t dot = versionText.find('.');
        const int libraryApi = dot == std::string::npos ? -1 : std::atoi(versionText.c_str() + dot + 1);
        if (libraryApi != ORT_API_VERSION)
            Log(kLogWarn, "KeyDetector: ONNX Runtime library " + versionText + " differs from the interface version " +
                              std::to_string(ORT_API_VERSION) + " the program was built for");
        const OrtApi* api = base != nullptr ? base->GetApi(ORT_API_VERSION) : nullptr;
        if (api == nullptr) return false;
        Ort::InitApi(api);
        return true;
    }();
    return bound;
}

// The one runtime environment of the process, made on first use and kept until exit.
Ort::Env& Environment() {
    static std::once_flag once;
    static std::optional<Ort::Env> env;
    std::call_once(once, [] { env.emplace(ORT_LOGGING_LEVEL_WARNING, "SKeyDetector"); });
    return *env;
}

}  // namespace

struct SKeyRunner::Session {
    Ort::Session session;
    std::optional<Ort::MemoryInfo> memory;
};

bool SKeyRunner::Available() { return true; }

bool SKeyRunner::Create(const std::string& modelPath) {
    try {
        if (!BindRuntimeApi()) throw std::runtime_error("the ONNX Runtime library does not offer interface version " +
                                                        std::to_string(ORT_API_VERSION));
        Ort::SessionOptions options;
        options.SetIntraOpNumThreads(1);
        options.SetGraphOptimizationLevel(GraphOptimizationLevel::ORT_ENABLE_ALL);
        Ort::Env& env = Environment();
        auto created = std::make_unique<Session>(Session{Ort::Session(env, modelPath.c_str(), options), std::nullopt});
        session_ = std::move(created);
        generation_ = g_runnerGeneration.load();
        Log(kLogInfo, "KeyDetector: S-KEY ONNX session created (thread " + std::to_string(::gettid()) + ")");
        return true;
    } catch (const std::exception& e) {
        Log(kLogWarn, std::string("KeyDetector: S-KEY ONNX session failed: ") + e.what());
        return false;
    }
}

std::int32_t SKeyRunner::Run(std::span<const float> samples, float& confidence) {
    confidence = 0.0f;
    if (!Ready() || samples.empty()) return -1;
    try {
        // Made on first use in this thread; a failure here is an inference failure like any other.
        if (!session_->memory) session_->memory.emplace(Ort::MemoryInfo::CreateCpu(OrtArenaAllocator, OrtMemTypeDefault));
        const std::int64_t shape[2] = {1, static_cast<std::int64_t>(samples.size())};
        // The runtime only reads the input; the tensor wraps the caller's samples without a copy.
        Ort::Value input = Ort::Value::CreateTensor<float>(*session_->memory, const_cast<float*>(samples.data()),
                                                           samples.size(), shape, 2);
        const char* inputNames[] = {"waveform"};
        const char* outputNames[] = {"key_probs"};
        std::vector<Ort::Value> outputs =
            session_->session.Run(Ort::RunOptions{nullptr}, inputNames, &input, 1, outputNames, 1);
        if (outputs.size() != 1 || !outputs[0].IsTensor())
            throw std::runtime_error("output 'key_probs' is not a tensor");
        const Ort::TensorTypeAndShapeInfo info = outputs[0].GetTensorTypeAndShapeInfo();
        if (info.GetElementType() != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT || info.GetElementCount() < kKeyClasses)
            throw std::runtime_error("output 'key_probs' is not at least 24 floats");
        const float* p = outputs[0].GetTensorData<float>();
        // First index of the maximum; no positive probability gives class 0 with confidence 0.
        std::int32_t best = 0;
        float bestValue = p[0] > 0.0f ? p[0] : 0.0f;
        for (std::size_t i = 1; i < kKeyClasses; ++i) {
            if (p[i] > bestValue) {
                bestValue = p[i];
                best = static_cast<std::int32_t>(i);
            }
        }
        confidence = bestValue;
        return best;
    } catch (const std::exception& e) {
        Log(kLogWarn, std::string("KeyDetector: S-KEY inference error: ") + e.what());
        return -1;
    }
}

#else  // built without ONNX Runtime

struct SKeyRunner::Session {};

bool SKeyRunner::Available() { return false; }

bool SKeyRunner::Create(const std::string&) {
    Log(kLogWarn, "KeyDetector: S-KEY ONNX session failed: built without ONNX Runtime");
    return false;
}

std::int32_t SKeyRunner::Run(std::span<const float>, float& confidence) {
    confidence = 0.0f;
    return -1;
}

#endif

SKeyRunner::SKeyRunner() = default;
SKeyRunner::~SKeyRunner() = default;

SKeyRunner& SKeyRunner::ThisThread() {
    thread_local SKeyRunner runner;
    return runner;
}

bool SKeyRunner::Ready() const { return session_ != nullptr && generation_ == g_runnerGeneration.load(); }

void SKeyRunner::InvalidateAll() { g_runnerGeneration.fetch_add(1); }

}  // namespace qrtn
