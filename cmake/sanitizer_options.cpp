// Run-time options of the sanitizer builds, compiled into each of their executables. The
// sanitizer runtimes call these hooks before main; options given in the environment
// (ASAN_OPTIONS and the like) still apply on top of them.
//
// The first report ends the process with exit status 86, which no test expects of the program,
// so a report fails the test that started the process even where the test expects a failure.

#define LARKFETCH_SANITIZER_EXIT ":exitcode=86"

extern "C" {

#if defined(__SANITIZE_ADDRESS__)
const char* __asan_default_options() {
    return "halt_on_error=1:detect_leaks=1" LARKFETCH_SANITIZER_EXIT;
}
#endif

#if defined(__SANITIZE_THREAD__)
const char* __tsan_default_options() {
    return "halt_on_error=1:second_deadlock_stack=1" LARKFETCH_SANITIZER_EXIT;
}
#endif

// Only read when the UndefinedBehaviorSanitizer runtime is linked in.
const char* __ubsan_default_options() {
    return "halt_on_error=1:print_stacktrace=1" LARKFETCH_SANITIZER_EXIT;
}

}  // extern "C"
