#pragma once
// Tiny stand-ins for the key model, made at test time by tests/analysis/make_key_models.py
// with Debian's python3-onnx, and a program folder in the test's home that the model search
// looks beside.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "analysis/KeyDetector.h"
#include "analysis/SKeyRunner.h"
#include "support/AudioFixtures.h"
#include "support/SourceTree.h"
#include "support/TempHome.h"

namespace qrtn::test {

class KeyModelTest : public TempHomeTest {
protected:
    void SetUp() override {
        if (!SKeyRunner::Available()) GTEST_SKIP() << "built without ONNX Runtime";
        models = home.Root() + "/made-models";
        if (RunTool({"/usr/bin/python3", "-c", "import onnx"}) != 0) GTEST_SKIP() << "python3-onnx is not installed";
        ASSERT_TRUE(RunToolOk({"/usr/bin/python3", SourceDir() + "/tests/analysis/make_key_models.py", models}));
        program = home.Root() + "/program";
        std::filesystem::create_directories(program);
        KeyDetector::ResetModelSearchForTesting(program);
    }
    void TearDown() override { KeyDetector::ResetModelSearchForTesting(""); }

    // Places a generated model (or the given bytes) where the search looks first.
    void InstallModel(const std::string& made, const std::string& place = "models") {
        const std::string target = program + "/" + place + "/skey_full.onnx";
        std::filesystem::create_directories(std::filesystem::path(target).parent_path());
        std::filesystem::copy_file(models + "/" + made, target, std::filesystem::copy_options::overwrite_existing);
    }
    void InstallBytes(const std::string& bytes) { WriteFileBytes(program + "/models/skey_full.onnx", bytes); }

    // One second at the model's rate whose first 24 samples are the class probabilities.
    static std::vector<float> Probabilities(std::vector<float> first24, std::size_t count = kKeyModelRate) {
        first24.resize(count, 0.0f);
        return first24;
    }

    std::string models;
    std::string program;
};

}  // namespace qrtn::test
