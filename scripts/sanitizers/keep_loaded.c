/* Preloaded into the sanitizer test run: libraries stay loaded to the end of the process, so
   that the leak check at exit can still name the library (Mesa's driver above all) in whose code
   a leaked block was allocated, and the suppressions can match it. */
int dlclose(void* handle) {
    (void)handle;
    return 0;
}
