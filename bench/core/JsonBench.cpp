// JSON parse speed on a 10 MB project-like document (tracks with beat grids, automation
// nodes, paths and titles with escapes), next to python3's json module on the same file,
// timed in the same run.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/JsonParser.h"
#include "core/JsonWriter.h"
#include "platform/Launcher.h"
#include "support/BenchFolder.h"

namespace {

// Decimal megabytes. The size is checked only before a track begins, so the finished text
// overshoots this by up to one track and the closing brackets.
constexpr size_t kTargetBytes = 10u * 1000u * 1000u;

// Writes one automation envelope as a named object. The closing EndObject(false) announces a
// further member, so the caller must write something after it in the same object.
void WriteNodes(qrtn::JsonWriter& w, const char* name, int count, double offset) {
    w.BeginObject(name);
    w.WriteInt("preset", 0, false);
    w.WriteBool("userAuthored", count % 2 == 0, false);
    w.BeginArray("nodes");
    for (int i = 0; i < count; ++i) {
        w.BeginElement();
        // The step of 1.379310 s is four beats at 174 BPM (4 * 60 / 174).
        w.WriteFloat("time", static_cast<float>(offset + i * 1.379310), false);
        // Cycles through 0, 1/6, 2/6 up to 1, so most values are long fractions rather than short
        // round numbers.
        w.WriteFloat("value", static_cast<float>((i % 7) / 6.0), false);
        w.WriteInt("curve", i % 3, true);
        w.EndObject(i + 1 == count);
    }
    w.EndArray(true);
    w.EndObject(false);
}

std::string MakeProjectDocument() {
    qrtn::JsonWriter w;
    w.BeginDocument();
    w.WriteInt("version", 3, false);
    w.BeginObject("mixSettings");
    w.WriteDouble("masterBPM", 174, false);
    w.WriteString("genre", "dnb", true);
    w.EndObject(false);
    w.BeginArray("tracks");
    // The track count is not fixed: tracks are added until the writer's text reaches the target
    // size.
    for (int track = 0; w.Size() < kTargetBytes; ++track) {
        // The separator goes in front of every track but the first, because the loop cannot know
        // in advance which track is the last.
        if (track > 0) w.WriteRaw(",\n");
        w.WriteIndent();
        w.WriteRaw("{\n");
        // The braces of a track are written raw, so the indent depth is kept by hand here; the
        // decrement before the closing brace must match it.
        ++w.depth;
        const std::string n = std::to_string(track);
        // Backslashes and quotes force escapes into the text, and the title below adds a tab and
        // multi-byte UTF-8 characters, so strings are not all plain runs of ASCII.
        w.WriteString("path", "C:\\Users\\dj\\Music\\Artist " + n + " - \"Title\" (VIP).flac", false);
        w.WriteString("title", "Caf\xc3\xa9 del Mar \xe2\x80\x93 Tune\t" + n, false);
        // 353.103448 s is 1024 beats at 174 BPM.
        w.WriteDouble("startTime", track * 353.103448, false);
        w.WriteDouble("bpm", 174, false);
        w.BeginArray("beats");
        for (int b = 0; b < 600; ++b) {
            w.WriteIndent();
            // Beats lie 0.344828 s apart, one beat at 174 BPM. Elements are written raw, so the
            // comma is left off the 600th by hand.
            w.WriteRaw(qrtn::JsonWriter::FormatDouble(0.0125 + b * 0.344828) + (b + 1 < 600 ? ",\n" : "\n"));
        }
        w.EndArray(false);
        w.BeginObject("automation");
        WriteNodes(w, "volume", 24, track);
        WriteNodes(w, "lowEQ", 8, track);
        WriteNodes(w, "midEQ", 2, track);
        WriteNodes(w, "highEQ", 2, track);
        w.WriteInt("activeParam", 0, true);
        w.EndObject(false);
        w.WriteString("key", "8A", true);
        --w.depth;
        w.WriteIndent();
        w.WriteRaw("}");
    }
    w.WriteRaw("\n");
    w.EndArray(true);
    w.EndDocument();
    return w.TakeText();
}

// The document and its temporary file, made once per run.
struct Document {
    // Holds the text the C++ parser reads, the same bytes on disk for python3, and python3's
    // speed, so both sides work on identical input.
    std::string text;
    qrtn::bench::BenchFolder folder{"json"};
    std::string path;
    double pythonMBps = 0;

    Document() {
        text = MakeProjectDocument();
        path = folder.Path() + "/project.json";
        // The temporary stream is closed at the end of this statement, which flushes the file
        // before MeasurePython on the next line opens it.
        std::ofstream(path, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
        pythonMBps = MeasurePython();
    }

    // python3 json.loads on the file's bytes, best of 7, as MB/s; 0 when python3 is missing.
    double MeasurePython() const {
        // The lambda receives the start time as its argument, so the clock is read before
        // json.loads runs; index 1 of the tuple is the elapsed time. A 10 MB file parsed in 0.1 s
        // prints 100.
        const char* script =
            "import json, sys, time\n"
            "data = open(sys.argv[1], 'rb').read()\n"
            "best = min((lambda t: (json.loads(data), time.perf_counter() - t)[1])(time.perf_counter())\n"
            "           for _ in range(7))\n"
            "print(len(data) / best / 1e6)\n";
        const std::string output = folder.Path() + "/python.txt";
        const std::string python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
        if (qrtn::platform::RunProcess({python, "-c", script, path}, "", output) != 0) return 0;
        std::ifstream in(output);
        // Stays 0 when the output file is empty or does not start with a number.
        double mbps = 0;
        in >> mbps;
        return mbps;
    }
};

// The first caller pays for building the document and for the python3 runs. Both benchmarks call
// this ahead of their loops, so none of it is timed.
const Document& GetDocument() {
    static const Document document;
    return document;
}

void Report(benchmark::State& state, const Document& doc) {
    const double bytes = static_cast<double>(doc.text.size()) * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    // kIsRate divides by the elapsed time: 100 passes over 10 MB in 2 s give 500. The python3
    // figure below is already a rate and is passed as a plain value.
    state.counters["qrtn_MBps"] = benchmark::Counter(bytes / 1e6, benchmark::Counter::kIsRate);
    state.counters["python3_json_MBps"] = doc.pythonMBps;
    state.counters["document_MB"] = static_cast<double>(doc.text.size()) / 1e6;
}

// One parser reused across documents, as a reader that parses several files does.
void BM_JsonParseReusedParser(benchmark::State& state) {
    const Document& doc = GetDocument();
    qrtn::JsonParser parser;
    for (auto _ : state) {
        qrtn::JsonElement* root = parser.Parse(doc.text);
        if (root == nullptr) {
            state.SkipWithError(parser.errorText);
            // After SkipWithError the loop has to be left explicitly; the library does not end the
            // iteration itself.
            break;
        }
        benchmark::DoNotOptimize(root);
        // Hands the tree back before the next Parse on the same parser. It sits inside the loop,
        // so its cost counts towards the reported speed.
        parser.ReleaseElement(root);
    }
    Report(state, doc);
}
BENCHMARK(BM_JsonParseReusedParser)->Unit(benchmark::kMillisecond)->UseRealTime();

// A fresh parser per document, pools and arena included, as the project reader does.
void BM_JsonParseFreshParser(benchmark::State& state) {
    const Document& doc = GetDocument();
    for (auto _ : state) {
        // Declared in the loop body, so construction and destruction are both timed in each
        // iteration, and no separate release of the root is made.
        qrtn::JsonParser parser;
        qrtn::JsonElement* root = parser.Parse(doc.text);
        if (root == nullptr) {
            state.SkipWithError(parser.errorText);
            break;
        }
        benchmark::DoNotOptimize(root);
    }
    Report(state, doc);
}
BENCHMARK(BM_JsonParseFreshParser)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
