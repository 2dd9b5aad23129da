#pragma once

namespace qrtn::test {

// Cores this process may run on (its affinity mask), so that long randomised tests can do
// fewer rounds on a small machine instead of running past the test runner's time-out.
int UsableCores();

}  // namespace qrtn::test
