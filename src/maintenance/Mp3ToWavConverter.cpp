/*
 * Convert decodes an MP3 block by block into a temporary WAV, gives that a free name beside the
 * source and saves the MP3's loaded analysis cache for it. With a journal it first asks whether an
 * earlier run already produced the WAV, which FinishedWav verifies against the file on disk. The
 * order of the last steps matters: a pending entry is recorded before the WAV is named and a done
 * entry after its cache is saved, so a run killed in between leaves enough for the next one to
 * finish the work. Failures return through Fail, which keeps the fields set so far.
 */
#include "maintenance/Mp3ToWavConverter.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "audio/files/AnalysisRecord.h"
#include "audio/files/AudioFileReader.h"
#include "audio/files/PeakFileLoad.h"
#include "audio/files/PeakFileUpdate.h"
#include "audio/files/SimpleWavWriter.h"
#include "core/FileAccessRegistry.h"
#include "core/FileIdentity.h"
#include "core/Log.h"
#include "maintenance/ConversionJournal.h"

namespace qrtn::Mp3ToWavConverter {
namespace {

constexpr int kMaxNumberedName = 999;

// The identity of a file this call created: only that file is ever deleted again.
struct CreatedFile {
    // An empty path means that no file was created and there is nothing to delete.
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
};

std::string Errno(int error) { return " (errno=" + std::to_string(error) + ")"; }

// Deletes the file only while the name still holds the file this call created; a failure
// that leaves it on disk is logged.
void DeleteOutputFile(const CreatedFile& file) {
    if (file.path.empty()) return;
    struct stat st {};
    // lstat looks at the name itself, so a link or another file put there since has a different
    // inode and is left alone.
    if (::lstat(file.path.c_str(), &st) != 0 || st.st_dev != file.device || st.st_ino != file.inode) return;
    // A name that is already gone counts as deleted.
    if (::unlink(file.path.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) return;
    Log(kLogWarn, "Mp3ToWavConverter: failed to delete '" + LoggableText(file.path) + "'" + Errno(errno) +
                      " — possible orphan on disk");
}

// The first numbered variant of the path that nothing (file, folder or link) holds now;
// empty when all are taken. The placement itself never replaces, so a race only moves on.
std::optional<int> FirstFreeNumber(const std::string& path, int from) {
    for (int n = from; n <= kMaxNumberedName; ++n) {
        struct stat st {};
        // Only ENOENT proves a name free: lstat also finds dangling links, and any other error,
        // such as a denied access, passes the number over. Starting from 0 tests the plain path
        // first.
        if (::lstat(NumberedOutputPath(path, n).c_str(), &st) != 0 && errno == ENOENT) return n;
    }
    return std::nullopt;
}

// Size and write time stand for one version of the MP3; a change in either makes a journal entry
// for it void.
struct Mp3Stamp {
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;
};

std::optional<Mp3Stamp> StampOf(const std::string& path) {
    struct stat st {};
    // stat follows links, so a linked MP3 is stamped by its target.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return Mp3Stamp{static_cast<std::uint64_t>(st.st_size),
                    static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

std::uint32_t U32At(const unsigned char* p) {
    // RIFF fields are little-endian; assembling them by bytes works on any host. The bytes 24 08
    // 00 00 give 0x0824, that is 2084.
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The 44-byte header of our own 16-bit output with sizes that match the file's length.
bool IsCompleteWav(const std::string& path, std::uint64_t expectedSize) {
    FILE* file = std::fopen(path.c_str(), "rbe");
    if (file == nullptr) return false;
    unsigned char h[44];
    // A file shorter than the header fails here, so the fields below are read from filled bytes
    // only.
    const bool read = std::fread(h, 1, sizeof h, file) == sizeof h;
    std::fclose(file);
    if (!read || std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVEfmt ", 8) != 0 ||
        std::memcmp(h + 36, "data", 4) != 0)
        return false;
    const std::uint32_t channels = static_cast<std::uint32_t>(h[22]) | static_cast<std::uint32_t>(h[23]) << 8;
    const std::uint32_t block = static_cast<std::uint32_t>(h[32]) | static_cast<std::uint32_t>(h[33]) << 8;
    const std::uint32_t dataSize = U32At(h + 40);
    // For 1000 stereo frames the block is 4, the data 4000 bytes, the file 4044 and the RIFF field
    // 4036. channels > 0 comes first and block must equal channels * 2, so the remainder is never
    // taken by zero.
    return channels > 0 && block == channels * 2 && dataSize % block == 0 &&
           U32At(h + 4) == expectedSize - 8 && dataSize == expectedSize - 44;
}

// An entry of an interrupted or earlier batch for this very MP3 whose WAV is still there as it
// was written: that WAV, else empty.
std::string FinishedWav(const ConversionJournalEntry& entry, const Mp3Stamp& mp3) {
    if (entry.mp3Size != mp3.size || entry.mp3ModifiedNs != mp3.modifiedNs) return {};
    // A done entry names its WAV in wavPath; a pending one knows only the name about to be given,
    // and the rename may or may not have happened.
    const std::string& wav = entry.state == ConversionJournalEntry::State::Done ? entry.wavPath : entry.finalPath;
    struct stat st {};
    if (wav.empty() || ::lstat(wav.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) != entry.wavSize || !IsCompleteWav(wav, entry.wavSize))
        return {};
    // A rename keeps the inode: the name holds the very file that was being placed.
    if (entry.state == ConversionJournalEntry::State::Pending && (st.st_dev != entry.device || st.st_ino != entry.inode))
        return {};
    // Another conversion of the same length would pass the size and header checks, so the
    // fingerprint decides last.
    if (ComputeSourceFingerprint(wav) != entry.wavFingerprint) return {};
    return wav;
}

Result Fail(Result result, Status status, std::string error) {
    // The result comes in by value, so sourcePath and a wavPath set before the failure reach the
    // caller.
    result.status = status;
    result.error = std::move(error);
    return result;
}

}  // namespace

bool FitsWavLimit(std::uint64_t frames, std::int32_t channels) { return WavDataFits(frames, channels, 16); }

std::string ReplaceExtension(const std::string& path, const std::string& extension) {
    const size_t separator = path.find_last_of("/\\");
    const size_t dot = path.rfind('.');
    // A dot before the last separator belongs to a folder: "/a.b/song" becomes "/a.b/song.wav".
    if (path.empty() || dot == std::string::npos || (separator != std::string::npos && dot < separator))
        return path + "." + extension;
    return path.substr(0, dot) + "." + extension;
}

std::string NumberedOutputPath(const std::string& path, int n) {
    if (n <= 0) return path;
    const size_t separator = path.find_last_of("/\\");
    size_t dot = path.rfind('.');
    // Without an extension the number goes to the end: "/a.b/song" with 2 gives "/a.b/song (2)",
    // while "/m/a.wav" with 1 gives "/m/a (1).wav".
    if (dot == std::string::npos || (separator != std::string::npos && dot < separator)) dot = path.size();
    return path.substr(0, dot) + " (" + std::to_string(n) + ")" + path.substr(dot);
}

// cancel is looked at before a file is created and before each block is written. Once the last
// block is written it is no longer consulted, and the conversion is completed.
Result Convert(const std::string& sourcePath, std::atomic<bool>& cancel, const ProgressCallback& progress,
               const Options& options) {
    Result result;
    result.sourcePath = sourcePath;
    if (DetectAudioFormat(sourcePath) != AudioFileFormat::Mp3) return Fail(result, Status::NotMp3, "not an mp3 file");

    // Loaded before any decoding, since the WAV gets this very analysis at the end and the whole
    // decode would be wasted without it.
    AudioAnalysisCache cache;
    if (!LoadAudioCache(sourcePath, cache) || !cache.loaded || !cache.hasAnalysis)
        return Fail(result, Status::NoCache, "no .qrtnpk analysis cache for source — run analysis and retry");

    // The MP3 is only read, and a delete of it waits for this reader.
    const FileAccessToken token = FileAccessRegistry::Instance().Acquire(sourcePath, FileAccessKind::Streaming);
    // Taken before decoding: if the MP3 changes meanwhile, the journal holds the old stamp and a
    // later run does not take the WAV for the new content.
    const std::optional<Mp3Stamp> mp3 = StampOf(sourcePath);
    const std::string basePath = ReplaceExtension(sourcePath, "wav");

    ConversionJournal* journal = options.journal;
    if (journal != nullptr && mp3) {
        if (const std::optional<ConversionJournalEntry> entry = journal->Find(sourcePath)) {
            const std::string wav = FinishedWav(*entry, *mp3);
            if (wav.empty()) {
                // The MP3 or its WAV has changed since, so the entry is dropped and the MP3 is
                // converted afresh.
                journal->Forget(sourcePath);
            } else {
                if (cancel.load()) return Fail(result, Status::Cancelled, {});
                // Killed between naming the WAV and saving its cache: save it now.
                AudioAnalysisCache wavCache;
                // A usable cache is kept and only a missing one is written. When writing fails,
                // the journal entry stays, so a later run can try again.
                if (!(LoadAudioCache(wav, wavCache) && wavCache.loaded && wavCache.hasAnalysis) &&
                    !AudioAnalysisCacheManager::SaveAs(wav, cache))
                    return Fail(result, Status::CacheWriteFailed, "could not write wav .qrtnpk");
                // Size, stamp and fingerprint carry over; from now on the WAV is found by wavPath
                // and no longer by its pending name.
                ConversionJournalEntry done = *entry;
                done.state = ConversionJournalEntry::State::Done;
                done.wavPath = wav;
                journal->Record(done);
                Log(kLogInfo, "Mp3ToWavConverter: finished earlier conversion '" + LoggableText(sourcePath) +
                                  "' -> '" + LoggableText(wav) + "'");
                result.wavPath = wav;
                return result;
            }
        }
    }

    const std::string noFrames = "libmpg123 decode produced no frames";
    // Finishing an earlier conversion does not need the token, so a refused one fails only here.
    // Past this line mp3 is set, which the journal entries below rely on.
    if (!token || !mp3) return Fail(result, Status::DecodeFailed, noFrames);
    int32_t sampleRate = 0;
    int32_t channels = 0;
    uint64_t frames = 0;
    std::unique_ptr<AudioFileStream> stream = AudioFileReader::OpenStream(sourcePath, sampleRate, channels, frames);
    if (!stream || sampleRate <= 0 || channels <= 0) return Fail(result, Status::DecodeFailed, noFrames);
    // Closes the stream on the early returns that follow.
    struct StreamCloser {
        std::unique_ptr<AudioFileStream>& stream;
        ~StreamCloser() { AudioFileReader::CloseStream(std::move(stream)); }
    } closer{stream};

    // Before any file is created: the length the stream announces.
    const std::string tooLarge = "decoded audio exceeds the 4 GB WAV limit";
    // A length of 0 means that none was announced; then only the check inside the loop limits the
    // size.
    if (frames > 0 && !FitsWavLimit(frames, channels)) return Fail(result, Status::TooLarge, tooLarge);

    // Samples are interleaved, so a stereo block holds 65536 * 2 = 131072 floats.
    const size_t blockSamples = static_cast<size_t>(kBlockFrames) * static_cast<size_t>(channels);
    std::vector<float> block(blockSamples);
    std::vector<float> next(blockSamples);
    // The first block is decoded before a name is sought or a temporary created, so an MP3 that
    // yields nothing leaves no file behind.
    uint64_t n = AudioFileReader::ReadFrames(stream.get(), block.data(), kBlockFrames);
    if (n == 0) return Fail(result, Status::DecodeFailed, noFrames);
    if (cancel.load()) return Fail(result, Status::Cancelled, {});

    // Fails early when all names are taken. The number is only a first candidate, since the name
    // can be taken while decoding runs.
    std::optional<int> number = FirstFreeNumber(basePath, 0);
    if (!number) return Fail(result, Status::WriteFailed, "no free output name: " + basePath);
    const std::string target = NumberedOutputPath(basePath, *number);

    // The temporary lies beside the first name, whichever name the file gets in the end.
    SimpleWavWriter writer(basePath, sampleRate, 16, channels);
    writer.roundToNearest = true;
    if (!writer.IsOpen()) {
        Log(kLogWarn, "Mp3ToWavConverter: cannot create a temporary for '" + LoggableText(basePath) + "'" +
                          Errno(errno));
        return Fail(result, Status::WriteFailed, "could not open WAV for writing: " + target);
    }

    uint64_t written = 0;
    while (n > 0) {
        if (cancel.load()) {
            writer.Close();
            if (written > 0) result.wavPath = target;
            return Fail(result, Status::Cancelled, {});
        }
        // Again while writing: a stream may run longer than it announced.
        if (!FitsWavLimit(written + n, channels)) {
            writer.Close();
            return Fail(result, Status::TooLarge, tooLarge);
        }
        // The next block is decoded on a second thread while this one writes: the two take
        // about as long. Without that thread it is decoded here after the write.
        uint64_t nextFrames = 0;
        std::thread decoder;
        try {
            // The second thread touches only stream, next and nextFrames, and this one leaves them
            // alone until the join, so no lock is needed.
            decoder = std::thread([&] { nextFrames = AudioFileReader::ReadFrames(stream.get(), next.data(), kBlockFrames); });
        } catch (const std::system_error&) {
        }
        const bool overlapped = decoder.joinable();
        const bool wrote = writer.Write(block.data(), static_cast<int32_t>(n));
        // Saved at once, as the join and the logging may change errno.
        const int error = errno;
        // Joined before the result of the write is examined: returning with a joinable thread
        // would end the process, and the thread still uses locals of this function.
        if (overlapped) decoder.join();
        if (!wrote) {
            writer.Close();
            Log(kLogWarn, "Mp3ToWavConverter: write to '" + LoggableText(target) + "' failed" + Errno(error));
            return Fail(result, Status::WriteFailed, "WAV write failed mid-stream at frame " + std::to_string(written));
        }
        if (!overlapped) nextFrames = AudioFileReader::ReadFrames(stream.get(), next.data(), kBlockFrames);
        written += n;
        // The divisor grows with the output, which keeps the fraction at 1 or below when the
        // announced length is too small. With 100000 announced, two full blocks report 0.655 and
        // then 131072 / 131072 = 1.
        if (progress) progress(static_cast<float>(written) / static_cast<float>(std::max(frames, written)));
        // Swapping hands the decoded block over without copying; nextFrames of 0 ends the loop.
        block.swap(next);
        n = nextFrames;
    }
    AudioFileReader::CloseStream(std::move(stream));

    if (!writer.Finalize()) {
        const int error = errno;
        writer.Close();
        Log(kLogWarn, "Mp3ToWavConverter: finalize of '" + LoggableText(target) + "' failed" + Errno(error));
        return Fail(result, Status::WriteFailed, "WAV finalize failed");
    }

    // Named without replacing: the first free name of "<stem>.wav", "<stem> (1).wav", ...
    struct stat held {};
    // Size, device and inode are read while the file still has its temporary name; they identify
    // it in the journal and for a later deletion.
    if (::stat(writer.TemporaryPath().c_str(), &held) != 0) {
        const int error = errno;
        writer.Close();
        Log(kLogWarn, "Mp3ToWavConverter: temporary of '" + LoggableText(target) + "' vanished" + Errno(error));
        return Fail(result, Status::WriteFailed, "WAV finalize failed");
    }
    const std::uint64_t fingerprint = journal != nullptr ? ComputeSourceFingerprint(writer.TemporaryPath()) : 0;
    CreatedFile created;
    // Each turn tries one name. EEXIST means that something took it since it was looked up, so the
    // search goes on behind it: after 0 from 1, and so on until FirstFreeNumber runs out of
    // numbers. Any other error ends the conversion.
    for (;;) {
        const std::string candidate = NumberedOutputPath(basePath, *number);
        // Recorded anew for each candidate, because FinishedWav looks for a pending WAV only under
        // finalPath.
        if (journal != nullptr) {
            ConversionJournalEntry pending;
            pending.mp3Path = sourcePath;
            pending.mp3Size = mp3->size;
            pending.mp3ModifiedNs = mp3->modifiedNs;
            pending.tempPath = writer.TemporaryPath();
            pending.finalPath = candidate;
            pending.device = held.st_dev;
            pending.inode = held.st_ino;
            pending.wavSize = static_cast<std::uint64_t>(held.st_size);
            pending.wavFingerprint = fingerprint;
            journal->Record(pending);
        }
        if (writer.CommitNew(candidate)) {
            created = {candidate, held.st_dev, held.st_ino};
            break;
        }
        const int error = errno;
        if (error == EEXIST) number = FirstFreeNumber(basePath, *number + 1);
        if (error != EEXIST || !number) {
            writer.Close();
            if (journal != nullptr) journal->Forget(sourcePath);
            if (error != EEXIST) {
                Log(kLogWarn, "Mp3ToWavConverter: cannot name '" + LoggableText(candidate) + "'" + Errno(error));
                return Fail(result, Status::WriteFailed, "WAV finalize failed");
            }
            return Fail(result, Status::WriteFailed, "no free output name: " + basePath);
        }
    }

    // The cache is named by the WAV's content, so it is written once the WAV is complete.
    if (!AudioAnalysisCacheManager::SaveAs(created.path, cache)) {
        // A WAV without its cache would need a new analysis, so it is taken away again and the
        // journal forgets the attempt.
        DeleteOutputFile(created);
        if (journal != nullptr) journal->Forget(sourcePath);
        return Fail(result, Status::CacheWriteFailed, "could not write wav .qrtnpk");
    }
    if (journal != nullptr) {
        // Device and inode stay unset: FinishedWav compares them for pending entries only.
        ConversionJournalEntry done;
        done.state = ConversionJournalEntry::State::Done;
        done.mp3Path = sourcePath;
        done.mp3Size = mp3->size;
        done.mp3ModifiedNs = mp3->modifiedNs;
        done.wavPath = created.path;
        done.wavSize = static_cast<std::uint64_t>(held.st_size);
        done.wavFingerprint = fingerprint;
        journal->Record(done);
    }
    Log(kLogInfo, "Mp3ToWavConverter: converted '" + LoggableText(sourcePath) + "' -> '" +
                      LoggableText(created.path) + "' (" + std::to_string(sampleRate) + " Hz, " +
                      std::to_string(channels) + " ch)");
    result.wavPath = created.path;
    return result;
}

}  // namespace qrtn::Mp3ToWavConverter
