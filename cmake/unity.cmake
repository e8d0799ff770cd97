# Sources kept out of the unity batches: each defines a file-local name that another source of
# its area defines too, so the two cannot share a batch. A source leaves this list once its
# clash is gone (say, when the duplicated helper moves to its one home).
set(VORREL_UNITY_SKIP
  # kLogTarget, as in platform/shell.cpp (and local(), as in each other)
  src/platform/single_instance.cpp
  src/platform/headless/headless_shell.cpp
  src/platform/headless/page_server.cpp
  src/platform/headless/control_channel.cpp
  # kLogTarget, as in app/setup.cpp
  src/app/main_window.cpp
  src/app/setup.cpp
  src/app/shell_events.cpp
  # valid_ssh_alias, as in acp_client/spawn.cpp
  src/acp_client/session_open.cpp
)
set_source_files_properties(${VORREL_UNITY_SKIP} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)

# The test suites share unity sources: the headers of the code under test, gtest's and the
# JSON library's templates are parsed, instantiated and emitted once per source, and that fixed
# cost is most of a small source's compile (about 20 s of 30 for a group of ten suites). So the
# suites are spread over groups of about VORREL_TEST_UNITY_BATCH by a hash of their path: a new
# suite joins one group and recompiles only that one (until the number of groups grows, which
# reshuffles them once). Any two suites may therefore share a source: file-local names go in a
# namespace of the suite's own or into the shared helpers; a suite that cannot goes into
# VORREL_UNITY_SKIP above. Groups of 48 took 825 CPU-s where groups of 24 took 1,125; groups of
# 64 took 588 where groups of 48 took 672 (the same machine and load), at most 3.1 GB a compiler
# (the memory pool of cmake/areas.cmake).
set(VORREL_TEST_UNITY_BATCH 64 CACHE STRING "test suites per unity source, about")
function(vorrel_test_unity_groups target sources)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ${VORREL_UNITY} UNITY_BUILD_MODE GROUP
                                             JOB_POOL_COMPILE vorrel_heavy_compile)
  set(grouped "")
  foreach(src IN LISTS sources)
    get_source_file_property(skip ${src} SKIP_UNITY_BUILD_INCLUSION)
    if(NOT skip)
      list(APPEND grouped ${src})
    endif()
  endforeach()
  list(LENGTH grouped count)
  math(EXPR groups "(${count} + ${VORREL_TEST_UNITY_BATCH} - 1) / ${VORREL_TEST_UNITY_BATCH}")
  if(groups LESS 1)
    set(groups 1)
  endif()
  foreach(src IN LISTS grouped)
    file(RELATIVE_PATH name ${CMAKE_SOURCE_DIR} ${src})
    string(MD5 hash "${name}")
    string(SUBSTRING "${hash}" 0 6 hash)
    math(EXPR group "0x${hash} % ${groups}")
    set_source_files_properties(${src} PROPERTIES UNITY_GROUP "tests_${group}")
  endforeach()
endfunction()
