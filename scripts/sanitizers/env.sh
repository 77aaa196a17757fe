# Sourced by scripts/run-tests and scripts/stress-tests: the sanitizers' settings, for the
# sanitizer trees (a plain build ignores them). Reports from the system libraries are
# suppressed by the files beside this one, so any report left is ours and fails the run.
# Needs $supp (this folder).
# intercept_tls_get_addr=0: the leak check read a dynamic TLS range of this glibc as garbage
# (DTLS at 0x1f7d) and crashed at exit, now and then, after a test had passed.
sanitizer_env=(
  "ASAN_OPTIONS=halt_on_error=1:detect_leaks=1:verify_asan_link_order=0:intercept_tls_get_addr=0"
  "LSAN_OPTIONS=suppressions=$supp/lsan.supp:print_suppressions=0"
  "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=$supp/ubsan.supp"
  "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp"
)
# -noreset: an X server resets when its last client leaves, and a window opened meanwhile fails.
xvfb_run=(xvfb-run -a -s "-screen 0 1920x1080x24 -noreset")

# tree_preload TREE sets `preload` to what an AddressSanitizer tree's tests run with: Mesa
# unloads its driver before the leak check, which then could not name the library a leak comes
# from, so a dlclose that keeps libraries loaded is preloaded (keep_loaded.c). Empty otherwise.
tree_preload() {
  preload=()
  if [ -f "$1/libjev_keep_loaded.so" ] && grep -q '^JEV_SANITIZE:.*address' "$1/CMakeCache.txt" 2>/dev/null; then
    preload=("LD_PRELOAD=$1/libjev_keep_loaded.so")
  fi
}

# sanitizer_log_to DIR: every sanitizer report goes to a file of its own in DIR (san.PROGRAM.PID),
# also those of the client processes a test starts, whose report the test itself would only see
# as a child gone quiet.
sanitizer_log_to() {
  mkdir -p "$1"
  local i
  for i in "${!sanitizer_env[@]}"; do
    sanitizer_env[$i]+=":log_path=$1/san:log_exe_name=1"
  done
}
# print_sanitizer_reports DIR LINES: each report in DIR from its start, LINES lines at most;
# false when there is none.
print_sanitizer_reports() {
  local reports=("$1"/san.*) r
  [ -e "${reports[0]}" ] || return 1
  echo "== ${#reports[@]} sanitizer reports (program.pid), each from its start:"
  for r in "${reports[@]}"; do
    echo "---- ${r##*/san.}"
    head -"$2" "$r"
  done
}
