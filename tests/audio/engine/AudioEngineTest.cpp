/*
 * Checks how the engine applies commands, moves its playhead, keeps decoded audio and shares data
 * between threads, all without opening an output device. Most tests build a mix from small made-up
 * tracks and items, post it as commands through the attached channels, then drain them once and
 * read the engine's state back. Events and log lines from the drain reach the test after a
 * separate pump or collect step. Steps within a test build on the state left by earlier ones, so
 * their order matters. The last test swaps the single drain for a real second thread that drains
 * while the first one publishes.
 */
#include "audio/engine/AudioEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <set>
#include <thread>
#include <utility>

#include "audio/engine/EngineTestAccess.h"
#include "support/AudioFixtures.h"
#include "support/LogCapture.h"
#include "support/RealtimeGuard.h"
#include "support/TempHome.h"

namespace qrtn {

namespace {

using Access = AudioEngineTestAccess;

struct EngineTest : ::testing::Test {
    test::TempHome home;
    test::LogCapture log;
    // Declared before the engine because members are destroyed in reverse order: the engine goes
    // first, so the raw pointer it was given never outlives the channels.
    std::unique_ptr<AudioChannels> channels = std::make_unique<AudioChannels>();
    std::unique_ptr<AudioEngine> engine = std::make_unique<AudioEngine>();

    EngineTest() { engine->AttachChannels(channels.get()); }

    // Posts the commands, then runs one block's drain on a thread marked real-time.
    void Apply(std::vector<AudioCommand> commands) {
        // Posting comes before the real-time scope, so the guard covers the drain alone. A failed
        // ASSERT here leaves Apply without draining, but the calling test carries on.
        for (auto& c : commands) ASSERT_TRUE(PostAudioCommand(*channels, std::move(c)));
        test::RealtimeScope realtime;
        engine->DrainCommands();
    }

    std::string Wav(const std::string& name, int frames = 4410) {
        const std::string path = home.Root() + "/" + name;
        test::WritePcm16Wav(path, test::NoiseS16(static_cast<std::uint64_t>(frames), 2, 5), 44100, 2);
        return path;
    }
};

// With no path given, the path follows from the id, for example id 101 gives "/music/101.mp3". Two
// tracks built with the same id therefore share a path, which the SyncTracks test relies on.
TrackRuntime Track(std::int32_t index, std::int32_t id, std::string path = {}, float duration = 60.0f) {
    TrackRuntime t;
    t.trackIndex = index;
    t.trackId = id;
    t.path = path.empty() ? "/music/" + std::to_string(id) + ".mp3" : std::move(path);
    t.duration = duration;
    return t;
}

RuntimeItem Item(std::int32_t id, std::int32_t trackIndex, std::int32_t trackId) {
    RuntimeItem item;
    item.itemId = id;
    item.trackIndex = trackIndex;
    item.trackId = trackId;
    return item;
}

// Gives each track two items with predictable ids: track i has id 100 + i and items 10 * i and 10
// * i + 1. Four tracks thus yield items 0, 1, 10, 11, 20, 21, 30, 31, the lists the tests compare
// against.
AudioRuntimeState State(std::uint64_t generation, int tracks, float total = 300.0f) {
    AudioRuntimeState s;
    s.generation = generation;
    s.totalDuration = total;
    s.canvasDuration = total + 60.0f;
    for (int i = 0; i < tracks; ++i) {
        s.tracks.push_back(Track(i, 100 + i));
        s.items.push_back(Item(10 * i, i, 100 + i));
        s.items.push_back(Item(10 * i + 1, i, 100 + i));
    }
    // The spare capacity has to be taken here, off the audio thread: an item added during the
    // drain would otherwise make the vector grow and allocate there.
    s.items.reserve(s.items.size() + 16);  // room for item updates
    return s;
}

std::vector<std::int32_t> ItemIds(const AudioEngine& e) {
    std::vector<std::int32_t> ids;
    for (const auto& item : e.runtimeState().items) ids.push_back(item.itemId);
    return ids;
}

TEST_F(EngineTest, SeekClampsRefusesAndTracksTheLoop) {
    struct Case { float seconds; float want; };
    for (const Case& c : {Case{-5.0f, 0.0f}, Case{100000.0f, 86400.0f}, Case{12.5f, 12.5f}}) {
        engine->Seek(c.seconds);
        EXPECT_EQ(engine->positionSeconds(), c.want);
        // The upper limit gives 44100 * 86400 = 3,810,240,000 frames, more than a signed 32-bit
        // integer holds, hence the 64-bit cast.
        EXPECT_EQ(engine->playheadFrames(), static_cast<std::int64_t>(44100.0 * c.want));
        // Taking a request also clears it. Each pass empties both, so the check after the refused
        // seeks can tell that those raised no new one.
        EXPECT_TRUE(engine->TakeLimiterResetRequest());
        EXPECT_TRUE(engine->TakeEqResetRequest());
    }
    // Infinity is refused like NaN, not clamped to 86400, so the position stays at the 12.5 of the
    // last good seek.
    engine->Seek(NAN);
    engine->Seek(INFINITY);
    EXPECT_EQ(engine->positionSeconds(), 12.5f);
    EXPECT_FALSE(engine->TakeLimiterResetRequest());
    EXPECT_TRUE(log.Contains("Seek: rejected non-finite position"));

    // The region is half open: 20 to 30 holds 25 but neither 10 nor 30. Seeking outside clears the
    // entered flag and leaves the region itself enabled.
    engine->SetLoopRegion({true, 20.0f, 30.0f});
    engine->Seek(25.0f);
    EXPECT_TRUE(engine->loopEntered());
    engine->Seek(10.0f);
    EXPECT_FALSE(engine->loopEntered());
    engine->Seek(30.0f);
    EXPECT_FALSE(engine->loopEntered()) << "the loop end is outside the region";
    const LoopRegion loop = engine->GetLoopRegion();
    EXPECT_TRUE(loop.enabled && loop.start == 20.0f && loop.end == 30.0f);
}

TEST_F(EngineTest, TransportBeforeAndAfterADevice) {
    engine->Play();
    EXPECT_FALSE(engine->playing());
    EXPECT_FALSE(log.Contains("Playback requested"));

    // Stands in for an opened device, so that Play is accepted.
    Access::SetInitialized(*engine, true);
    engine->Seek(40.0f);
    engine->Stop();
    // Stop has already rewound the playhead from 40 s to 0, but its report is still pending. Play
    // must withdraw that report, as playback has started again.
    engine->Play();  // no block in between
    EXPECT_TRUE(engine->playing());
    EXPECT_FALSE(Access::StopPending(*engine)) << "Play clears the pending stop report";
    EXPECT_EQ(engine->positionSeconds(), 0.0f);
    EXPECT_EQ(engine->playheadFrames(), 0);
    EXPECT_TRUE(log.Contains("Playback requested"));
    engine->Pause();
    EXPECT_FALSE(engine->playing());
    EXPECT_EQ(engine->positionSeconds(), 0.0f);
    // Indices just below and just past the slot range must answer false.
    EXPECT_FALSE(engine->IsTrackLoadFailed(-1));
    EXPECT_FALSE(engine->IsTrackLoadFailed(kTrackSlots));
}

TEST_F(EngineTest, CacheGenerationsAreUniqueAcrossThreads) {
    // Each thread fills its own vector, so the counter inside the engine is the one thing they
    // share; the vectors are read after both joins.
    std::vector<std::uint64_t> a, b;
    std::thread t1([&] { for (int i = 0; i < 5000; ++i) a.push_back(engine->NextCacheGeneration()); });
    std::thread t2([&] { for (int i = 0; i < 5000; ++i) b.push_back(engine->NextCacheGeneration()); });
    t1.join();
    t2.join();
    std::set<std::uint64_t> all(a.begin(), a.end());
    all.insert(b.begin(), b.end());
    // A set drops duplicates, so 2 * 5000 calls leave 10000 entries only if no number was handed
    // out twice.
    EXPECT_EQ(all.size(), 10000u);
    EXPECT_EQ(*all.begin(), 1u);
}

TEST_F(EngineTest, DecodedAudioMap) {
    const std::string a = Wav("a.wav"), b = Wav("b.wav", 1000);
    ASSERT_TRUE(engine->LoadAudioIntoCache(a));
    EXPECT_TRUE(log.Contains("Loaded audio into cache: " + a));
    const auto first = engine->FindAudioCache(a);
    ASSERT_TRUE(first);
    // Samples count both channels: 4410 frames * 2 = 8820 values.
    EXPECT_EQ(first->samples.size(), 4410u * 2);
    EXPECT_EQ(first->sampleRate, 44100u);
    EXPECT_FALSE(first->analysis.peaks.empty()) << "peaks come from the cache file or are made";

    // A second load decodes nothing and logs nothing.
    const std::size_t lines = log.Lines().size();
    ASSERT_TRUE(engine->LoadAudioIntoCache(a));
    EXPECT_EQ(log.Lines().size(), lines);
    EXPECT_EQ(engine->FindAudioCache(a), first);

    // Byte-exact keys: the same file under another spelling is another entry.
    const std::string twin = home.Root() + "//a.wav";
    ASSERT_TRUE(engine->LoadAudioIntoCache(twin));
    ASSERT_TRUE(engine->LoadAudioIntoCache(b));
    // The order is by bytes, not by insertion: "//a.wav" sorts before "/a.wav" because '/' is
    // lower than 'a', although it was loaded second.
    EXPECT_EQ(engine->GetCachedAudioPaths(), (std::vector<std::string>{twin, a, b}));

    // A failed decode leaves the map as it was.
    const auto before = engine->GetAudioCacheSnapshot();
    EXPECT_FALSE(engine->LoadAudioIntoCache(home.Root() + "/missing.wav"));
    EXPECT_TRUE(log.Contains("ERROR | Failed to load audio: " + home.Root() + "/missing.wav"));
    EXPECT_EQ(engine->GetAudioCacheSnapshot(), before);

    engine->RemoveAudioFromCache(twin);
    // Removing an unknown path is allowed. The entry for a must also survive the removal of its
    // twin, as the snapshot check below shows.
    engine->RemoveAudioFromCache("/not/there.wav");
    EXPECT_FALSE(engine->IsAudioCached(twin));

    // A snapshot outlives a clear.
    const auto snapshot = engine->GetAudioCacheSnapshot();
    engine->ClearAllAudio();
    EXPECT_EQ(snapshot->count(a), 1u);
    EXPECT_TRUE(engine->GetAudioCacheSnapshot()->empty());
    EXPECT_FALSE(engine->FindAudioCache(a));
    EXPECT_TRUE(engine->TakeEqResetRequest());
}

TEST_F(EngineTest, UndecodableFilesAreRefused) {
    const std::string dir = home.Root() + "/";
    std::string noise(20000, '\0');
    // A fixed formula instead of a random source, so the file has the same bytes on every run.
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919u) >> 3);
    std::ofstream(dir + "noise.flac", std::ios::binary) << noise;
    // A WAV whose data chunk claims 4 GB.
    std::string huge = test::Pcm16WavBytes(test::NoiseS16(100, 2, 1), 44100, 2);
    // Offset 40 is the size field of the data chunk in a plain 44-byte WAV header. The real
    // payload is 100 frames * 2 channels * 2 bytes = 400 bytes.
    test::PutU32(huge, 40, 0xFFFFFFF0u);
    std::ofstream(dir + "huge.wav", std::ios::binary) << huge;
    std::vector<std::string> bad = {dir + "noise.flac", dir + "huge.wav"};
    if (test::ToolAvailable("lame")) {
        const std::string wav = Wav("src.wav", 44100);
        ASSERT_TRUE(test::RunToolOk({"lame", "--quiet", wav, dir + "full.mp3"}));
        std::string mp3 = test::ReadFileBytes(dir + "full.mp3");
        std::ofstream(dir + "cut.mp3", std::ios::binary) << mp3.substr(0, 300);
        bad.push_back(dir + "cut.mp3");
    }
    // Either outcome passes: a refusal must be logged, a salvage must stay within a size bound.
    for (const std::string& path : bad) {
        const bool loaded = engine->LoadAudioIntoCache(path);
        if (loaded) {
            // A decoder may salvage the frames that are there; never more than the file holds.
            const auto cache = engine->FindAudioCache(path);
            ASSERT_TRUE(cache);
            // Allows 48 decoded bytes per file byte. For huge.wav, 444 bytes allow 21,312, well
            // above the 800 its 200 real samples need as floats and far below what the claimed 4
            // GB would produce.
            EXPECT_LE(cache->samples.size() * sizeof(float), 4 * test::ReadFileBytes(path).size() * 12) << path;
        } else {
            EXPECT_TRUE(log.Contains("ERROR | Failed to load audio: " + path)) << path;
        }
    }
}

TEST_F(EngineTest, UpdateTrackGenerationAndVersionRules) {
    Apply({CmdSetRuntimeState{State(5, 4)}});
    // Builds a replacement for the track at index 1 that carries a new start time and item 77 in
    // place of items 10 and 11.
    auto update = [](std::uint64_t generation, std::uint64_t version, std::int32_t id, float start) {
        TrackRuntime t = Track(1, id);
        t.startTime = start;
        return CmdUpdateTrack{id, std::move(t), {Item(77, 1, id)}, generation, version};
    };
    Apply({update(4, 1, 101, 11.0f)});  // stale generation
    EXPECT_EQ(engine->runtimeState().tracks[1].startTime, 0.0f);
    Apply({update(5, 1, 999, 11.0f)});  // unknown id: not even the items change
    EXPECT_EQ(ItemIds(*engine), (std::vector<std::int32_t>{0, 1, 10, 11, 20, 21, 30, 31}));
    // Both commands run in one drain. Version 2 is applied first, so version 1 arrives late and
    // must not overwrite the start time of 22.
    Apply({update(5, 2, 101, 22.0f), update(5, 1, 101, 33.0f)});  // the older version is ignored
    EXPECT_EQ(engine->runtimeState().tracks[1].startTime, 22.0f);
    EXPECT_EQ(engine->runtimeState().tracks[1].version, 2u);
    EXPECT_EQ(ItemIds(*engine), (std::vector<std::int32_t>{0, 1, 20, 21, 30, 31, 77}))
        << "the updated track's items move to the end";
    EXPECT_EQ(engine->activeWindowEnd(), -1.0);
}

TEST_F(EngineTest, StateDurationsDecksAndRemoval) {
    Access::SetPosition(*engine, 250.0f);
    Apply({CmdSetRuntimeState{State(1, 6, 200.0f)}});
    // The playhead lands one second before the new end: 250 in a 200-second mix becomes 199.
    EXPECT_EQ(engine->positionSeconds(), 199.0f) << "a shorter mix pulls the playhead back in the same block";
    EXPECT_EQ(engine->playheadFrames(), static_cast<std::int64_t>(44100.0 * 199.0));
    EXPECT_EQ(engine->publishedTotalDuration(), 200.0f);
    EXPECT_TRUE(engine->TakeLimiterResetRequest());

    // A total of zero leaves the old total alone, while the canvas length in the same command is
    // still taken.
    Apply({CmdSetDurations{0.0f, 120.0f}});
    EXPECT_EQ(engine->runtimeState().totalDuration, 200.0f);
    EXPECT_EQ(engine->publishedCanvasDuration(), 120.0f);

    // There are four decks, 0 to 3, so deck 4 here and deck -1 below must be ignored.
    Apply({CmdSetDeckSolo{4, true}});
    EXPECT_FALSE(engine->runtimeState().anySolo);
    Apply({CmdSetDeckSolo{2, true}});
    EXPECT_TRUE(engine->runtimeState().anySolo);
    Apply({CmdSetDeckSolo{2, false}});
    EXPECT_FALSE(engine->runtimeState().anySolo);
    Apply({CmdSetDeckMute{-1, true}, CmdSetDeckMute{3, true}});
    EXPECT_EQ(engine->runtimeState().deckMute, (std::array<bool, 4>{false, false, false, true}));

    // The track is found by its index, whatever the string says, and its items 30 and 31 go with
    // it.
    Apply({CmdRemoveTrack{3, "ignored"}});
    std::vector<std::int32_t> indices;
    for (const auto& t : engine->runtimeState().tracks) indices.push_back(t.trackIndex);
    EXPECT_EQ(indices, (std::vector<std::int32_t>{0, 1, 2, 4, 5})) << "no renumbering";
    EXPECT_EQ(ItemIds(*engine), (std::vector<std::int32_t>{0, 1, 10, 11, 20, 21, 40, 41, 50, 51}));

    // Commands address a track by its trackIndex, not its place in the vector. After the removal,
    // index 4 sits at position 3, so the last command, aimed at the missing index 3, would
    // overwrite these values if positions were used.
    Apply({CmdSetTrackTiming{4, 8.0f, 90.0f, 170.0f}, CmdSetTrackDeck{4, 2}, CmdSetTrackGain{4, -6.0f, 0.5f},
           CmdSetTrackTiming{3, 1.0f, 1.0f, 1.0f}});
    // A reference into the live state: use it before the next Apply, which may change or empty the
    // vector.
    const TrackRuntime& four = engine->runtimeState().tracks[3];
    EXPECT_TRUE(four.startTime == 8.0f && four.duration == 90.0f && four.bpm == 170.0f && four.deckIndex == 2 &&
                four.gainDb == -6.0f && four.linearGain == 0.5f);

    // Replaces items 0 and 1 of track 0; the new item goes to the end of the list.
    Apply({CmdSetTrackItems{0, {Item(500, 0, 100)}}});
    EXPECT_EQ(ItemIds(*engine), (std::vector<std::int32_t>{10, 11, 20, 21, 40, 41, 50, 51, 500}));

    Apply({CmdResetRuntimeState{}});
    EXPECT_TRUE(engine->runtimeState().tracks.empty());
    EXPECT_EQ(engine->runtimeState().masterBpm, 174.0f);
    EXPECT_EQ(engine->publishedTotalDuration(), 200.0f) << "published durations stay";
    CollectAudioThreadOutput(*channels);
}

TEST_F(EngineTest, SyncTracksKeepsOrResetsEqualisers) {
    Apply({CmdSetRuntimeState{State(1, 3)}});
    // Give slots 0..2 a configured equaliser, as the render would.
    for (int i = 0; i < 3; ++i) const_cast<TrackEqState&>(engine->trackEq(i)).Configure(48000, 3, 0, 0);
    CmdSyncTracks sync;
    // Track 1 keeps its id and index and changes just its path, which shows that the path decides
    // whether the equaliser is kept.
    sync.tracks = {Track(0, 100), Track(1, 101, "/music/other.flac")};
    sync.items = {Item(1, 0, 100)};
    // Zero keeps the earlier total of 300, as with CmdSetDurations.
    sync.totalDuration = 0.0f;
    sync.canvasDuration = 90.0f;
    Apply({std::move(sync)});
    EXPECT_TRUE(engine->trackEq(0).configured) << "same index, same path";
    EXPECT_FALSE(engine->trackEq(1).configured) << "the path changed";
    EXPECT_FALSE(engine->trackEq(2).configured) << "the track vanished";
    EXPECT_EQ(engine->runtimeState().tracks.size(), 2u);
    EXPECT_EQ(engine->runtimeState().totalDuration, 300.0f);
    EXPECT_EQ(engine->runtimeState().canvasDuration, 90.0f);
}

TEST_F(EngineTest, MuteAcksAndPreviewIndex) {
    Apply({CmdMuteTrack{12, 99, 0}, CmdReleaseMute{12, 100, 0}, CmdSetPreviewTrack{3}});
    EXPECT_EQ(engine->previewTrackIndex(), 3);
    std::vector<EvtMuteAck> acks;
    // std::get throws on any other event type, so this also checks that the drain reported nothing
    // but acknowledgements.
    PumpAudioEvents(*channels, [&](AudioEvent& e) { acks.push_back(std::get<EvtMuteAck>(e)); });
    ASSERT_EQ(acks.size(), 2u);
    // The token comes back unchanged so the sender can match the answer to its command; the kind
    // tells a mute (7) from a release (4).
    EXPECT_TRUE(acks[0].trackId == 12 && acks[0].token == 99 && acks[0].kind == 7);
    EXPECT_TRUE(acks[1].token == 100 && acks[1].kind == 4);
    // Clearing the solo track also ends the preview set above.
    Apply({CmdClearSoloTrack{}});
    EXPECT_EQ(engine->previewTrackIndex(), -1);
}

TEST_F(EngineTest, AudioThreadLogLinesGoThroughTheQueue) {
    // Needed for the DEBUG line checked below.
    SetLogLevel(kLogDebug);
    Apply({CmdLoadTrackAudio{"/x.mp3"}, CmdUnloadTrackAudio{"/x.mp3"}, CmdAudioShutdown{}, CmdSeek{NAN},
           CmdSetRuntimeState{State(2, 2, 50.0f)}});
    // Must run before the checks: lines written during the drain wait in a queue until they are
    // collected here.
    CollectAudioThreadOutput(*channels);
    EXPECT_TRUE(log.Contains("WARN  | CmdLoadTrackAudio on audio thread \xE2\x80\x94 should use direct call"));
    EXPECT_TRUE(log.Contains("WARN  | CmdUnloadTrackAudio on audio thread \xE2\x80\x94 should use direct call"));
    EXPECT_TRUE(log.Contains("CmdAudioShutdown received \xE2\x80\x94 refusing to self-shutdown"));
    EXPECT_TRUE(log.Contains("Seek: rejected non-finite position"));
    EXPECT_TRUE(log.Contains("DEBUG | CmdSetRuntimeState: totalDuration=50.000000 tracks=2 items=4"));
    EXPECT_FALSE(engine->IsAudioCached("/x.mp3")) << "nothing is decoded on the audio thread";
}

// Every alternative, default-constructed, applied on a thread under the real-time guard.
template <std::size_t... I>
std::vector<AudioCommand> EveryCommand(std::index_sequence<I...>) {
    // Expands to one command per variant index, so a newly added alternative is covered without
    // editing the test. Each alternative has to be default-constructible.
    return {AudioCommand(std::in_place_index<I>)...};
}

TEST_F(EngineTest, EveryCommandIsRealTimeSafe) {
    Access::SetInitialized(*engine, true);
    const std::string a = Wav("rt.wav");
    ASSERT_TRUE(engine->LoadAudioIntoCache(a));
    Apply({CmdSetRuntimeState{State(1, 4)}});
    auto commands = EveryCommand(std::make_index_sequence<std::variant_size_v<AudioCommand>>{});
    for (std::size_t i = 0; i < commands.size(); ++i) {
        SCOPED_TRACE("command " + std::to_string(i));
        Apply({std::move(commands[i])});
        // Runs after each command because that command may have emptied or replaced the state. It
        // also puts filled-in commands under the guard, with generation 1 matching so that the
        // update is not dropped as stale.
        Apply({CmdSetRuntimeState{State(1, 4)}, CmdUpdateTrack{101, Track(1, 101), {Item(9, 1, 101)}, 1, 5},
               CmdRemoveTrack{2, "p"}, CmdSyncTracks{{Track(0, 100)}, {Item(1, 0, 100)}, 10.0f, 20.0f}});
    }
    EXPECT_FALSE(engine->IsAudioCached(a)) << "CmdClearAllAudio ran";
    CollectAudioThreadOutput(*channels);
    // Nothing is collected until the loop ends, so the queue of released objects has to take
    // everything from all the rounds without a refusal.
    EXPECT_EQ(channels->released.refused(), 0u);
}

TEST(AudioEngineStress, PublishingWhileTheAudioThreadDrains) {
    test::TempHome home;
    auto channels = std::make_unique<AudioChannels>();
    auto engine = std::make_unique<AudioEngine>();
    engine->AttachChannels(channels.get());
    std::vector<std::string> files;
    for (int i = 0; i < 3; ++i) {
        files.push_back(home.Root() + "/s" + std::to_string(i) + ".wav");
        test::WritePcm16Wav(files.back(), test::NoiseS16(2000, 2, static_cast<std::uint32_t>(i)), 44100, 2);
    }
    std::atomic<bool> done{false};
    // Needs no atomic: the audio thread alone writes it, and it is read after the join.
    std::size_t seenEntries = 0;
    std::thread audio([&] {
        while (!done.load()) {
            engine->DrainCommands();
            seenEntries += engine->AcquireBlockSnapshot().size();
            seenEntries += engine->streamingRegistry().Snapshot()->size();
            std::this_thread::yield();
        }
        // One last drain for commands posted between the final pass of the loop and the done flag.
        engine->DrainCommands();
    });
    // The differing intervals mix the operations: removals every 7th and 5th round, a full clear
    // at rounds 49, 99, 149 and 199.
    for (int round = 0; round < 200; ++round) {
        const std::string& path = files[static_cast<std::size_t>(round % 3)];
        engine->LoadAudioIntoCache(path);
        if (round % 7 == 0) engine->RemoveAudioFromCache(path);
        if (auto source = engine->streamingRegistry().GetOrCreate(path)) engine->streamPool().Enqueue(source, 0, 1000, 0);
        if (round % 5 == 0) engine->streamingRegistry().Remove(path);
        if (round % 50 == 49) PostAudioCommand(*channels, CmdClearAllAudio{});
        PostAudioCommand(*channels, CmdSetRuntimeState{State(static_cast<std::uint64_t>(round), 5)});
        // Carries the same generation as the state posted just before it, so it can be applied
        // instead of being dropped as stale.
        PostAudioCommand(*channels, CmdUpdateTrack{101, Track(1, 101), {Item(3, 1, 101)}, std::uint64_t(round), 1});
        // Called directly, not posted, so it runs at the same time as the drain.
        engine->Seek(static_cast<float>(round));
    }
    done.store(true);
    audio.join();
    CollectAudioThreadOutput(*channels);
    EXPECT_GT(seenEntries, 0u);
}

}  // namespace
}  // namespace qrtn
