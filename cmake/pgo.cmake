# A profile-guided build of the host's hot areas (`make build` does it; PGO=off turns it off):
#   VORREL_PGO=generate  an instrumented build: the programs it runs write their profiles into
#                        VORREL_PGO_DIR when they exit;
#   VORREL_PGO=use       those areas optimised with the profiles in VORREL_PGO_DIR.
# scripts/pgo-build builds the instrumented host in a folder of its own, runs a streaming
# workload on it and hands its profiles to the build (docs/performance.md).
#
# Only the areas of VORREL_PGO_AREAS take the flags: the ones a streamed reply runs through. The
# other areas, the suites and the benchmarks keep their flags and their compiler cache.
#
# The two builds lie in different folders, so the object paths the profiles are named by are made
# relative to each build folder (-fprofile-prefix-path). The compiler cache takes neither that
# flag nor the profile a compile reads, so these compiles run without it. Each training has an id
# (VORREL_PGO_TRAINING, set by the script), part of these compiles' flags: a new training
# recompiles the areas with its profiles.
#
# Sources the training never ran, or that changed since it ran, compile as without a profile:
# -fprofile-partial-training keeps untrained code optimised for speed, and a missing or outdated
# profile is not an error (it is outdated when a source changed and the build ran without a new
# training, as `cmake --build` alone does). An outdated profile also makes g++ 12 warn, under no
# option of its own, of "Missing counts for called function" where a changed function is called
# from one whose counts still fit: only -Wno-error keeps that a warning, so these compiles take
# it, and every edit builds, profiled or not. The warnings stay visible; the build without
# profiles (PGO=off, the sanitizer build) still fails on them.
set(VORREL_PGO off CACHE STRING "profile-guided build of the hot areas: off, generate or use")
set_property(CACHE VORREL_PGO PROPERTY STRINGS off generate use)
set(VORREL_PGO_DIR "${CMAKE_BINARY_DIR}/pgo-profile" CACHE PATH
    "where an instrumented host writes its profiles, and where a profile-guided build reads them")
set(VORREL_PGO_AREAS core platform store acp_client session_manager CACHE STRING
    "the areas a profile-guided build instruments and optimises")
set(VORREL_PGO_TRAINING "" CACHE STRING "the id of the training whose profiles the build uses")

set(VORREL_PGO_FLAGS)
# The host is threaded: the value profiles (the most common targets of a call, of a division) its
# threads record depend on their order, so the compiler is told to use only those that cannot.
set(vorrel_pgo_reproducible -fprofile-reproducible=multithreaded)
# As the compiler sees the folder it runs in: with a link in the path the prefix would not match.
file(REAL_PATH ${CMAKE_BINARY_DIR} vorrel_build_dir)
if(VORREL_PGO STREQUAL "generate")
  # Several threads run the same code: atomic counters keep the counts whole. The instrumented
  # build is thrown away after its run: the build that ships holds the warnings to account.
  set(VORREL_PGO_FLAGS -fprofile-generate=${VORREL_PGO_DIR} -fprofile-prefix-path=${vorrel_build_dir}
                       -fprofile-update=prefer-atomic ${vorrel_pgo_reproducible} -Wno-error)
  # Every program that links the instrumented code links the profiling runtime.
  add_link_options(-fprofile-generate=${VORREL_PGO_DIR})
elseif(VORREL_PGO STREQUAL "use")
  # With the profiles g++ 12 inlines as at -O3, where its flow warnings fire inside inlined
  # standard library code (as CMakeLists.txt notes for -O3). What it inlines follows the counts of
  # a training, which differ from run to run, so these warnings would come and go with the
  # training; and an outdated profile warns under no option (above). They stay warnings here.
  set(VORREL_PGO_FLAGS -fprofile-use=${VORREL_PGO_DIR} -fprofile-prefix-path=${vorrel_build_dir}
                       -fprofile-partial-training ${vorrel_pgo_reproducible}
                       -Wno-missing-profile -Wno-coverage-mismatch
                       -Wno-error -DVORREL_PGO_TRAINING=${VORREL_PGO_TRAINING})
elseif(NOT VORREL_PGO STREQUAL "off")
  message(FATAL_ERROR "VORREL_PGO is off, generate or use, not \"${VORREL_PGO}\"")
endif()
if(VORREL_PGO_FLAGS)
  message(STATUS "profile-guided build: ${VORREL_PGO} (areas ${VORREL_PGO_AREAS}; profiles in ${VORREL_PGO_DIR})")
endif()

# vorrel_pgo_group(<area> <out>): "pgo" when the area takes the profile flags, else "plain". The
# two groups compile with different flags, so each has a precompiled header of its own.
function(vorrel_pgo_group area out)
  if(VORREL_PGO_FLAGS AND area IN_LIST VORREL_PGO_AREAS)
    set(${out} pgo PARENT_SCOPE)
  else()
    set(${out} plain PARENT_SCOPE)
  endif()
endfunction()

# vorrel_pgo(<target>): <target> compiles with the profile flags, without the compiler cache.
function(vorrel_pgo target)
  target_compile_options(${target} PRIVATE ${VORREL_PGO_FLAGS})
  set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "" C_COMPILER_LAUNCHER "")
endfunction()
