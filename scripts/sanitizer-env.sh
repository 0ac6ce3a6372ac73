# The environment the AddressSanitizer and UndefinedBehaviorSanitizer build's tests run in.
# Sourced by scripts/test.sh and scripts/stress-tests.sh, from the project's folder.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
