// The panels' requests to open a mix track in the beat-grid editor and to play.
#include "app/PanelWiring.h"

#include <gtest/gtest.h>

#include <memory>

#include "audio/engine/AppPlaybackCoordinator.h"
#include "audio/engine/AudioChannels.h"
#include "audio/engine/AudioEngine.h"
#include "model/MixModel.h"
#include "support/MixBuilder.h"
#include "ui/beatgrid/BeatGridEditor.h"
#include "ui/workspace/ImGuiWorkspace.h"

namespace qrtn {
namespace {

// Builds a two-track mix whose second track is marked unanalysed, connects the real editor and
// workspace with WirePanels, then fires the workspace's double-click callback for four indexes and
// checks through the editor whether a track was opened.
TEST(PanelWiring, OpenTrackInBeatGridSkipsMissingAndUnanalysedTracks) {
    MixModel mix;
    test::MixBuilder b(mix);
    b.MasterBpm(120.0f).Track(test::At120(0.0f)).Track(test::At120(176.0f));
    mix.doc.tracks[1].analyzed = false;
    auto channels = std::make_unique<AudioChannels>();
    AudioEngine engine;
    engine.AttachChannels(channels.get());
    AppPlaybackCoordinator coordinator(&mix, &engine, channels.get());
    BeatGridEditor editor(&mix, &engine);
    ImGuiWorkspace workspace(&mix, &engine);
    PanelWiring w;
    w.mix = &mix;
    w.engine = &engine;
    w.coordinator = &coordinator;
    w.editor = &editor;
    w.workspace = &workspace;
    WirePanels(w);

    struct Case {
        int track;
        bool opens;
    };
    // The mix holds indexes 0 and 1, so -1 and 7 name no track. Index 1 exists but has analyzed
    // cleared, which leaves 0 as the one that may open.
    for (const Case& c : {Case{-1, false}, Case{7, false}, Case{1, false}, Case{0, true}}) {
        SCOPED_TRACE(c.track);
        // Starts each case from a reset editor, so that a shown track is the result of this double
        // click.
        editor.Reset();
        // Through the workspace's double click, as the user reaches it.
        ASSERT_TRUE(workspace.onLaneDoubleClick);
        workspace.onLaneDoubleClick(c.track);
        EXPECT_EQ(editor.ShownTrack() != nullptr, c.opens);
        if (c.opens) EXPECT_EQ(editor.ShownTrack()->trackId, mix.doc.tracks[0].trackId);
    }
}

}  // namespace
}  // namespace qrtn
