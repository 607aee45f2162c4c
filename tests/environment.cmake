# Every test process starts from an environment the suite chose, not from
# the terminal's: no display, session bus, sound server or runtime folder of
# the desktop it was started from, so the tests pass the same everywhere.
# Each test starts the servers it needs and names them itself. Built test
# programs get it as their launcher; other commands are prefixed with it.
set(KORVELT_TEST_HOME ${PROJECT_BINARY_DIR}/test-home)
file(MAKE_DIRECTORY ${KORVELT_TEST_HOME})
set(KORVELT_TEST_ENVIRONMENT
    env -i
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
    HOME=${KORVELT_TEST_HOME}
    LANG=C.UTF-8
    LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp
    TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp)

function(korvelt_test_program target)
    set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${KORVELT_TEST_ENVIRONMENT}")
endfunction()
