# Warnings apply to our own targets only; third-party headers come in as system includes.
add_library(pelmoranth_warnings INTERFACE)
target_compile_options(
  pelmoranth_warnings
  INTERFACE -Wall
            -Wextra
            -Wpedantic
            -Wshadow
            -Wnon-virtual-dtor
            -Wold-style-cast
            -Wcast-align
            -Wunused
            -Woverloaded-virtual
            -Wconversion
            -Wsign-conversion
            -Wnull-dereference
            -Wdouble-promotion
            -Wformat=2
            -Wimplicit-fallthrough)

# CI builds turn every warning into an error. GCC's flow analysis reports null dereferences inside
# Asio's executors that cannot happen, so that one warning stays a warning.
option(PELMORANTH_WERROR "Treat warnings in our own targets as errors" OFF)
if(PELMORANTH_WERROR)
  target_compile_options(pelmoranth_warnings INTERFACE -Werror -Wno-error=null-dereference)
  # Under the thread sanitizer GCC warns that the standard library's atomic_thread_fence is not
  # instrumented; that is about the sanitizer's reach, not our code.
  if(PELMORANTH_SANITIZE MATCHES "thread")
    target_compile_options(pelmoranth_warnings INTERFACE -Wno-error=tsan)
  endif()
endif()

# pelmoranth_library(<name> SOURCES ... DEPENDS ...): one library per src/ directory, public
# headers under include/, our warnings on.
function(pelmoranth_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;PRIVATE_DEPENDS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(
    ${name}
    PUBLIC ${ARG_DEPENDS}
    PRIVATE pelmoranth_warnings ${ARG_PRIVATE_DEPENDS})
endfunction()

# pelmoranth_test(<name> SOURCES ... DEPENDS ... [LABELS ...]): one GoogleTest program, each of its
# tests registered with CTest as <name>.<Suite>.<Test>, so that ctest -R <name> picks a program.
function(pelmoranth_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPENDS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS} GTest::gmock GTest::gtest_main
                                        pelmoranth_warnings)
  gtest_discover_tests(
    ${name}
    TEST_PREFIX "${name}." DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${ARG_LABELS}")
endfunction()
