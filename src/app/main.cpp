#include "core/Log.h"

int main() {
    qrtn::InitLogging();
    qrtn::ShutdownLogging();
    return 0;
}
