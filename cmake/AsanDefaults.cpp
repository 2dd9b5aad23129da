// Linked into every program of the AddressSanitizer build; ASAN_OPTIONS still overrides these.
//
// intercept_tls_get_addr=0: the runtime guesses the bounds of a library's thread-local block
// from the bytes in front of it, and when the block happens to start 16 bytes into a page it
// takes garbage for bounds; the leak check at exit then crashes in its tracer ("Tracer caught
// signal 11") while scanning them. The OpenGL driver's blocks hit this now and then. Without
// the guess those blocks are still scanned: the leak check treats what the dynamic linker
// allocates as reachable.
//
// allocator_release_to_os_interval_ms=-1: the allocator otherwise hands free pages back to the
// kernel every few seconds and faults them in again on the next allocations. Keeping them, an
// allocation-heavy test takes a fifth fewer page faults and a tenth less processor time on a
// virtual machine. Detection is unchanged.
extern "C" const char* __asan_default_options() {
    return "intercept_tls_get_addr=0:allocator_release_to_os_interval_ms=-1";
}
