// ONNX Runtime keeps a few process-wide allocations of its own until exit; they are not ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libonnxruntime.so\n"; }
