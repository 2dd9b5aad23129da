// The window's file drops as the shell keeps them for the next frame, and the gate that holds
// a drop back while something modal is going on.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/AppCore.h"
#include "app/LibraryHandlerShell.h"
#include "ui/library/ExternalDropGate.h"
#include "ui/library/LibraryHandlers.h"

namespace qrtn {
namespace {

TEST(ExternalDropShell, TheCallbackKeepsEveryPathAndTheLastPoint) {
    auto core = std::make_unique<AppCore>();
    const char* first[] = {"/m/a b.mp3", ""};
    RecordExternalDrop(*core, 2, first, 1.0, 2.0);  // no handlers yet: nothing kept
    LibraryHandlerDeps deps;
    deps.mix = &core->mix;
    LibraryHandlers handlers(deps);
    core->libraryHandlers = &handlers;
    RecordExternalDrop(*core, 2, first, 10.0, 20.0);
    const char* second[] = {"/m/\"quoted\"\n.flac"};
    RecordExternalDrop(*core, 1, second, 30.0, 40.0);
    const ExternalDropState& drop = handlers.externalDrop();
    EXPECT_TRUE(drop.externalDropPending);
    EXPECT_EQ(drop.droppedPaths, (std::vector<std::string>{"/m/a b.mp3", "/m/\"quoted\"\n.flac"}));
    EXPECT_EQ(drop.dropX, 30.0);
    EXPECT_EQ(drop.dropY, 40.0);
}

TEST(ExternalDropShell, ARunningImportOrADeleteDecisionHoldsTheDrop) {
    auto core = std::make_unique<AppCore>();
    ExternalDropInputs inputs;
    inputs.libraryOpen = true;
    ExternalDropGate gate = ComputeExternalDropGate(*core, inputs);
    EXPECT_FALSE(gate.blocked);
    EXPECT_TRUE(gate.libraryOpen);
    core->analysis.importQueue.active = true;
    EXPECT_TRUE(ComputeExternalDropGate(*core, inputs).blocked);
    core->analysis.importQueue.active = false;
    {
        DeleteDecisionHold hold;
        hold.Set(true);
        EXPECT_TRUE(ComputeExternalDropGate(*core, inputs).blocked);
    }
    inputs.exportRunning = true;
    EXPECT_TRUE(ComputeExternalDropGate(*core, inputs).blocked);
}

}  // namespace
}  // namespace qrtn
