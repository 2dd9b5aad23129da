#include "ui/library/ExternalDropGate.h"

namespace qrtn {

namespace {
int g_openDecisions = 0;  // interface thread only, like the panels that count here
}  // namespace

bool ExternalDropGate::DeleteDecisionOpen() { return g_openDecisions > 0; }

void DeleteDecisionHold::Set(bool open) {
    if (open == held_) return;
    held_ = open;
    g_openDecisions += open ? 1 : -1;
}

}  // namespace qrtn
