#include "app/Application.h"
#include "platform/QuitSignals.h"

int main(int argc, char** argv) {
    // First thing, before any thread exists: every thread inherits the mask, and the quit
    // signals are read by the main loop instead.
    qrtn::platform::BlockQuitSignals();
    return qrtn::RunApplication(argc, argv);
}
