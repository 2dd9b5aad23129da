// ONNX Runtime is not built with the sanitizers: it keeps a few process-wide allocations until
// exit, its own synchronisation is invisible to ThreadSanitizer, and its exit handlers release
// locks taken where ThreadSanitizer could not see. Reports from our own frames still count.
extern "C" const char* __lsan_default_suppressions() { return "leak:libonnxruntime.so\n"; }
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libonnxruntime.so\n"
           "race:libonnxruntime.so\n"
           "mutex:__run_exit_handlers\n";
}
