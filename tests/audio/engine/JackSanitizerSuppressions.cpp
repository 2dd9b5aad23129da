// The JACK client library that ALSA's JACK plugin loads keeps its Berkeley DB environment
// allocated when no server answers; that memory is not ours to free. Reports from our own
// frames still count.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdb-5.3.so\n"; }
