#pragma once
// Keeps the OpenGL drivers the process has loaded (Mesa's "*_dri.so" modules) loaded until it
// exits. Closing the display unloads them, and one of them loses an allocation on every unload;
// a program that opens its window more than once, and the leak check at exit, would see it as
// the program's own.
namespace qrtn::platform {

// Call once a GL context was asked for; safe to call again.
void KeepGlDriversLoaded() noexcept;

}  // namespace qrtn::platform
