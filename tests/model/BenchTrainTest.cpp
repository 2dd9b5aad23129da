// The benchmarks' synthetic trains: a benchmark of a mix that breaks the geometry rules
// measures the reports and repairs of its faults instead of the operation it names.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "model/GeometryInvariants.h"
#include "model/MixModel.h"
#include "support/BenchTrain.h"

namespace qrtn {
namespace {

std::string Describe(const std::vector<InvariantViolation>& found) {
    std::string text;
    for (const InvariantViolation& v : found) {
        text += std::string(GeometryInvariantKindName(v.kind)) + " track " + std::to_string(v.trackIndex) + " item " +
                std::to_string(v.itemId) + "\n";
    }
    return text;
}

TEST(BenchTrain, BreaksNoGeometryRule) {
    for (const int clips : {0, 1, 2, 4}) {
        SCOPED_TRACE(clips);
        MixModel m;
        bench::BuildBenchTrain(m, 120, 5, clips);
        std::as_const(m).GetTransitions();
        const std::vector<InvariantViolation> found = m.ValidateInvariants("bench train");
        EXPECT_TRUE(found.empty()) << found.size() << " violations:\n" << Describe(found);
    }
}

}  // namespace
}  // namespace qrtn
