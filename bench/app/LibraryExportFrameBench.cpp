// The interface frame while the library export runs on its worker over a 50,000-track library
// with 200 crates: the command's per-frame step and its progress window, restarted whenever an
// export ends, as a fraction of a 60 Hz frame (goal: at most 25 %).
#include <benchmark/benchmark.h>

#include <string>

#include "app/LibraryExportCommand.h"
#include "support/BenchFolder.h"
#include "support/ExportLibrary.h"
#include "support/InterfaceFrames.h"

namespace {

void BM_InterfaceFrameDuringLibraryExport(benchmark::State& state) {
    static const qrtn::bench::BenchFolder folder("library-export-frame");
    static const std::string library = [] {
        const std::string path = folder.Path() + "/library.db";
        qrtn::bench::MakeExportLibrary(path);
        return path;
    }();
    qrtn::bench::OwnedInterfaceContext context;
    qrtn::LibraryExportCommand::Deps deps;
    deps.saveFile = [&](const qrtn::FileFilterList*, const char*) { return folder.Path() + "/library.xml"; };
    deps.libraryPath = [&] { return library; };
    qrtn::LibraryExportCommand command(std::move(deps));
    std::int64_t exports = 0;
    qrtn::bench::RunInterfaceFrames(state, [&] {
        if (!command.Active()) {
            command.ExportLibraryRekordboxXml();
            ++exports;
        }
        command.Frame(true);
    });
    state.counters["exports"] = static_cast<double>(exports);
}
BENCHMARK(BM_InterfaceFrameDuringLibraryExport)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace
