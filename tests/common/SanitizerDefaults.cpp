// Link into a test program that uses the REST SDK: under a sanitizer it
// then reads the suppression files next to this one (each entry explained
// there) without any environment set up by the caller. The sanitizer
// runtimes ask for these functions when the program starts.
#ifndef OXEL_SUPPRESSIONS_DIR
#error "OXEL_SUPPRESSIONS_DIR must name the folder of the suppression files"
#endif

extern "C" {
__attribute__((visibility("default"), used)) const char* __ubsan_default_options() {
    return "print_stacktrace=1:suppressions=" OXEL_SUPPRESSIONS_DIR "/ubsan-cpprest.supp";
}
__attribute__((visibility("default"), used)) const char* __lsan_default_options() {
    return "suppressions=" OXEL_SUPPRESSIONS_DIR "/lsan-cpprest.supp";
}
__attribute__((visibility("default"), used)) const char* __tsan_default_options() {
    return "suppressions=" OXEL_SUPPRESSIONS_DIR "/tsan-cpprest.supp";
}
}
