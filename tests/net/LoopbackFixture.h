#pragma once
// A test with its own home, fresh certificates and the client trusting the test CA.
#include <gtest/gtest.h>

#include "net/HttpTransfer.h"
#include "support/LoopbackHttps.h"
#include "support/TempHome.h"

namespace qrtn::net {

class LoopbackTest : public test::TempHomeTest {
protected:
    void SetUp() override { SetExtraCaFileForTests(pki.caFile); }
    void TearDown() override { SetExtraCaFileForTests({}); }

    test::TestPki pki{home.Root()};
};

// Short time-outs for requests expected to answer at once or to stall.
inline HttpTimeouts QuickTimeouts(int idleMs = 400) { return HttpTimeouts{2000, 2000, idleMs, idleMs}; }

}  // namespace qrtn::net
