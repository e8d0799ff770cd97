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

# The test suites share unity sources by folder: each folder's suites, in name order, are
# compiled in groups of VORREL_TEST_UNITY_BATCH, so that the headers of the code under test are
# parsed and their templates instantiated once per group instead of once per suite. The groups
# are per folder, so a new suite moves only its own folder's neighbours. Suites keep their
# file-local names in a namespace of their own or take the folder's shared helpers; a suite that
# cannot goes into VORREL_UNITY_SKIP above.
set(VORREL_TEST_UNITY_BATCH 10 CACHE STRING "test suites per unity source of a test folder")
function(vorrel_test_unity_groups target sources)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ${VORREL_UNITY} UNITY_BUILD_MODE GROUP)
  foreach(src IN LISTS sources)
    get_source_file_property(skip ${src} SKIP_UNITY_BUILD_INCLUSION)
    if(skip)
      continue()
    endif()
    get_filename_component(folder ${src} DIRECTORY)
    file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR}/tests ${folder})
    string(MAKE_C_IDENTIFIER "${folder}" folder)
    if(NOT DEFINED count_${folder})
      set(count_${folder} 0)
    endif()
    math(EXPR group "${count_${folder}} / ${VORREL_TEST_UNITY_BATCH}")
    math(EXPR count_${folder} "${count_${folder}} + 1")
    set_source_files_properties(${src} PROPERTIES UNITY_GROUP "${folder}_${group}")
  endforeach()
endfunction()
