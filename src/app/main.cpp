#include "core/Log.h"
#include "core/Settings.h"

int main() {
    qrtn::InitLogging();
    qrtn::SetLogLevel(qrtn::Settings::GetInt("Debug", "LogLevel", 1));
    qrtn::ShutdownLogging();
    return 0;
}
