# Warnings for the project's own code; third-party sources are built without them.
function(tovana_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  # g++ 12 at -O3 reports overlaps, overflows and overreads inside libstdc++'s own string
  # and vector code that cannot happen; keep them as warnings there.
  target_compile_options(${target} PRIVATE $<$<CONFIG:Release>:-Wno-error=restrict -Wno-error=stringop-overflow -Wno-error=stringop-overread -Wno-error=array-bounds>)
endfunction()

# tovana_test(NAME name LABELS l1 [l2...] SOURCES ... LIBS ...)
# One GoogleTest executable whose tests are registered with CTest under the
# given labels (the subsystem first, then xvfb / keyring / e2e when needed).
function(tovana_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "LABELS;SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  tovana_warnings(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  # Each test gets a display and/or a keyring of its own. The keyring comes
  # first: with-keyring passes no display on, so the display is started
  # inside it.
  set(emulator "")
  if("keyring" IN_LIST T_LABELS)
    list(APPEND emulator "${PROJECT_SOURCE_DIR}/scripts/with-keyring")
  endif()
  if("xvfb" IN_LIST T_LABELS)
    list(APPEND emulator "${PROJECT_SOURCE_DIR}/scripts/with-display")
  endif()
  if(emulator)
    set_target_properties(${T_NAME} PROPERTIES CROSSCOMPILING_EMULATOR "${emulator}")
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # The sanitizer build does the same work several times slower (a Debug
  # build with every memory access checked), so its limits grow with it;
  # on a loaded machine a test near its plain limit would otherwise end
  # by the limit with its work unfinished.
  if(TOVANA_SANITIZE)
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * 3")
  endif()
  # The test list is read when ctest starts, through the same display and
  # keyring wrappers; on a busy machine starting those takes far longer than
  # CMake's default 5 s.
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 120
    PROPERTIES TIMEOUT ${T_TIMEOUT})
  # gtest_discover_tests flattens list-valued properties, so the labels are
  # set by a script of ours that runs after the discovered tests are added.
  tovana_discovered_tests_property(${T_NAME} labels LABELS "${T_LABELS}")
endfunction()

# Sets `property` to `value` on every test that gtest_discover_tests found
# in `target`, through a script (<target>_<name>.cmake in the current binary
# folder) that ctest runs after the discovered tests are added.
function(tovana_discovered_tests_property target name property value)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_${name}.cmake)
  file(WRITE ${script}
    "file(STRINGS [==[${CMAKE_CURRENT_BINARY_DIR}/${target}[1]_tests.cmake]==] lines REGEX \"^add_test\")\n"
    "foreach(line IN LISTS lines)\n"
    "  if(line MATCHES \"^add_test\\\\(\\\\[=\\\\[([^]]*)\\\\]=\\\\]\")\n"
    "    set_tests_properties(\"\${CMAKE_MATCH_1}\" PROPERTIES ${property} \"${value}\")\n"
    "  endif()\n"
    "endforeach()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# The tests of `target` serve on the local world's one port: each takes the
# port's ctest lock, so that such tests run one at a time.
function(tovana_world_port_lock target)
  tovana_discovered_tests_property(${target} lock RESOURCE_LOCK tovana_world_port)
endfunction()

# A program that ships in a bundle keeps its debug information in
# <program>.debug beside it (gdb finds it through the debug link), not in the
# program file: the program hashes its own file at every start to check its
# seal, and debug information is nine tenths of that file. Call before
# tovana_seal_program, so the seal covers the stripped file. Debug builds keep
# everything in the program for the sanitizers' stack traces.
function(tovana_split_debug target)
  if(CMAKE_BUILD_TYPE STREQUAL "Debug")
    return()
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-debug --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug
            $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()
