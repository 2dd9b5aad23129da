#pragma once
// The editor on a mix of 174 BPM tracks built in memory (grid origin 0, no cache file unless a
// test gives one), with a fake clock for the undo merge window and the log captured.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "model/MixModel.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/MixBuilder.h"
#include "support/TempHome.h"
#include "support/UndoLabels.h"
#include "ui/beatgrid/BeatGridEditor.h"

namespace qrtn::test {

inline constexpr float kBar174 = 240.0f / 174.0f;

class EditorTest : public TempHomeTest {
protected:
    void SetUp() override { model.SetClock(&clock); }

    // n tracks of 300 s, 32 bars of overlap between neighbours; the sections go to track `shown`.
    void BuildMix(int n, std::int32_t shown = 0, std::vector<SectionDesc> sections = {}) {
        MixBuilder b(model);
        b.MasterBpm(174.0f);
        for (int i = 0; i < n; ++i) {
            TrackDesc d{.duration = 300.0f, .start = static_cast<float>(i) * (300.0f - 32.0f * kBar174)};
            if (i == shown) d.sections = sections;
            b.Track(d);
        }
        // No cache file behind these tracks: the edits change the model only.
        for (MixTrack& t : model.doc.tracks) t.filepath.clear();
        model.GetTransitions();
        model.ClearUndoHistory();
    }

    // Puts the editor's anchor (the middle of its view) at t.
    void AnchorAt(double t) {
        editor.viewSpan = 10.0f;
        editor.viewStart = static_cast<float>(t - 5.0);
    }
    MixTrack& Shown() { return *editor.ShownTrack(); }
    std::vector<TrackSection> Sections() { return Shown().beatGrid.sections; }
    std::vector<std::string> Labels() const { return UndoLabels(model); }

    FakeClock clock;
    LogCapture log{0};
    MixModel model;
    BeatGridEditor editor{&model, nullptr};
};

// Sections as (type, start, end) for comparisons.
struct Span {
    std::int32_t type;
    double start;
    double end;
};
inline std::vector<Span> Spans(const std::vector<TrackSection>& sections) {
    std::vector<Span> out;
    for (const TrackSection& s : sections) out.push_back({s.type, s.startTime, s.endTime});
    return out;
}
inline void ExpectSpans(const std::vector<TrackSection>& got, const std::vector<Span>& want, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].type, want[i].type) << what << " section " << i;
        EXPECT_NEAR(got[i].startTime, want[i].start, 1e-3) << what << " section " << i;
        EXPECT_NEAR(got[i].endTime, want[i].end, 1e-3) << what << " section " << i;
    }
}

}  // namespace qrtn::test
