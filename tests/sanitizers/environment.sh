# Sanitizer options for running the tests of a sanitizer build (sourced by scripts/test-sanitizers).
_supp="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# intercept_tls_get_addr=0: the leak checker's record of dynamic thread-local storage goes wrong
# for the graphics driver (a bogus range), and its thread then crashes while scanning it.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=1:strict_init_order=1:check_initialization_order=1:intercept_tls_get_addr=0"
export LSAN_OPTIONS="suppressions=$_supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$_supp/ubsan.supp"
unset _supp
