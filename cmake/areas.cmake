# One library per area of src/: `vorrel_area(store DEPENDS core platform)` builds every source
# under src/store/ as the target vorrel_area_store, records the areas it may use, and makes it wait
# for the include-direction check. `vorrel_areas_finish()` writes the areas file the check reads
# and combines the areas into vorrel_app_lib, the one library the executables and tests link.
#
# Every area compiles with the same flags (the usage requirements of vorrel_deps), so that one
# precompiled header serves them all.

set(VORREL_AREAS_FILE ${CMAKE_BINARY_DIR}/areas.txt)
# Batches of 32 took 1,346 CPU-s where batches of 16 took 1,471 (the same machine and load); their
# compilers' memory is below.
set(VORREL_UNITY_BATCH 32 CACHE STRING "sources per unity batch of an area library")
# Every compile and link runs in a pool sized from the machine's memory, so that a build at one
# job a core never runs the machine out of memory: a machine with less memory a core runs fewer
# at once, more slowly, and never fails. Measured peaks (/usr/bin/time -v of each compile, g++ 12):
# a unity source takes up to 4,517 MiB (the commands area's first batch at -O2; the suites'
# largest group at -O0 4,457; the core area's first batch 3,804, instrumented 4,180, with its
# profile 3,827), everything else at most 1.4 GiB (a benchmark 941 MiB, the suites' link with lld
# 1,347). The heavy pool takes the unity sources, the light pool every other compile and every
# link; what is left of the memory for the system and the rest of the machine is the reserve.
set(VORREL_HEAVY_COMPILE_MIB 5000 CACHE STRING "memory one unity compile is given room for, MiB")
if(VORREL_HEAVY_COMPILE_MIB EQUAL 3200)  # the earlier default, below today's peak
  set_property(CACHE VORREL_HEAVY_COMPILE_MIB PROPERTY VALUE 5000)
endif()
set(VORREL_LIGHT_JOB_MIB 1536 CACHE STRING "memory any other compile or a link is given room for, MiB")
set(VORREL_BUILD_RESERVE_MIB 2048 CACHE STRING "memory the build leaves to the rest of the machine, MiB")
# The memory free when the build is configured, not the machine's whole: beside other work (a
# second build, a browser, the suites of another checkout) a pool sized from the total ran the
# machine out of memory.
cmake_host_system_information(RESULT VORREL_MEMORY_MIB QUERY TOTAL_PHYSICAL_MEMORY)
cmake_host_system_information(RESULT vorrel_available_mib QUERY AVAILABLE_PHYSICAL_MEMORY)
if(vorrel_available_mib LESS VORREL_MEMORY_MIB)
  set(VORREL_MEMORY_MIB ${vorrel_available_mib})
endif()
math(EXPR vorrel_usable "${VORREL_MEMORY_MIB} - ${VORREL_BUILD_RESERVE_MIB}")
# Room for one light job beside the heavy ones; the light jobs take what the heavy ones leave.
math(EXPR VORREL_HEAVY_JOBS "(${vorrel_usable} - ${VORREL_LIGHT_JOB_MIB}) / ${VORREL_HEAVY_COMPILE_MIB}")
if(VORREL_HEAVY_JOBS LESS 1)
  set(VORREL_HEAVY_JOBS 1)
endif()
math(EXPR VORREL_LIGHT_JOBS
     "(${vorrel_usable} - ${VORREL_HEAVY_JOBS} * ${VORREL_HEAVY_COMPILE_MIB}) / ${VORREL_LIGHT_JOB_MIB}")
if(VORREL_LIGHT_JOBS LESS 1)
  set(VORREL_LIGHT_JOBS 1)
endif()
set_property(GLOBAL APPEND PROPERTY JOB_POOLS vorrel_heavy_compile=${VORREL_HEAVY_JOBS}
                                              vorrel_light_job=${VORREL_LIGHT_JOBS})
# The default of every target made from here on; the areas and the suites take the heavy pool.
set(CMAKE_JOB_POOL_COMPILE vorrel_light_job)
set(CMAKE_JOB_POOL_LINK vorrel_light_job)
message(STATUS "build pools for ${VORREL_MEMORY_MIB} MiB of free memory: unity compiles "
               "${VORREL_HEAVY_JOBS} at once, other compiles and links ${VORREL_LIGHT_JOBS}")
# The headers every area shares through one precompiled header, built once by the first area.
set(VORREL_AREA_PCH <nlohmann/json.hpp> <boost/asio.hpp> <fmt/format.h> <expected> <filesystem>
    <string> <vector>)

add_library(vorrel_deps INTERFACE)
add_custom_target(vorrel_layer_check)

# vorrel_area(<name> [DEPENDS <area>...] [EXCLUDE <regex>])
function(vorrel_area name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "EXCLUDE" "DEPENDS")
  foreach(dep IN LISTS arg_DEPENDS)
    if(NOT TARGET vorrel_area_${dep})
      message(FATAL_ERROR "area ${name} depends on ${dep}, which is not declared before it")
    endif()
  endforeach()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${name}/*.cpp)
  if(arg_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${arg_EXCLUDE}")
  endif()
  set(target vorrel_area_${name})
  if(sources)
    add_library(${target} OBJECT ${sources})
    target_link_libraries(${target} PUBLIC vorrel_deps)
    foreach(dep IN LISTS arg_DEPENDS)
      target_link_libraries(${target} PUBLIC vorrel_area_${dep})
    endforeach()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ${VORREL_UNITY}
                          UNITY_BUILD_BATCH_SIZE ${VORREL_UNITY_BATCH}
                          JOB_POOL_COMPILE vorrel_heavy_compile)
    add_dependencies(${target} vorrel_layer_check)
    vorrel_pgo_group(${name} group)
    if(group STREQUAL "pgo")
      vorrel_pgo(${target})
    endif()
    get_property(pch_owner GLOBAL PROPERTY VORREL_PCH_OWNER_${group})
    if(pch_owner)
      target_precompile_headers(${target} REUSE_FROM ${pch_owner})
    else()
      target_precompile_headers(${target} PRIVATE ${VORREL_AREA_PCH})
      set_property(GLOBAL PROPERTY VORREL_PCH_OWNER_${group} ${target})
    endif()
    set_property(GLOBAL APPEND PROPERTY VORREL_AREA_OBJECTS ${target})
  else()
    # Headers only, for now.
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE vorrel_deps)
  endif()
  set_property(GLOBAL APPEND_STRING PROPERTY VORREL_AREAS_TEXT "${name}: ${arg_DEPENDS}\n")
endfunction()

# vorrel_area_folder(<area> <folder> [DEPENDS <folder>...]): orders the folders of an area as the
# areas are ordered: a folder may include only the sibling folders it names and those below them.
# Once one folder of an area is declared, every folder of it must be.
function(vorrel_area_folder area folder)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "DEPENDS")
  set(deps)
  foreach(dep IN LISTS arg_DEPENDS)
    get_property(known GLOBAL PROPERTY VORREL_FOLDER_${area}_${dep} SET)
    if(NOT known)
      message(FATAL_ERROR "folder ${area}/${folder} depends on ${dep}, which is not declared before it")
    endif()
    list(APPEND deps ${area}/${dep})
  endforeach()
  set_property(GLOBAL PROPERTY VORREL_FOLDER_${area}_${folder} TRUE)
  set_property(GLOBAL APPEND_STRING PROPERTY VORREL_AREAS_TEXT "${area}/${folder}: ${deps}\n")
endfunction()

# Writes the areas file, wires the check and builds vorrel_app_lib from the area libraries.
function(vorrel_areas_finish)
  get_property(text GLOBAL PROPERTY VORREL_AREAS_TEXT)
  string(REPLACE ";" " " text "${text}")
  # Rewritten only when the declarations change, so the check does not rerun for nothing.
  file(CONFIGURE OUTPUT ${VORREL_AREAS_FILE} CONTENT "${text}" @ONLY)

  file(GLOB_RECURSE checked CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/*.cpp
       ${CMAKE_SOURCE_DIR}/src/*.hpp ${CMAKE_SOURCE_DIR}/src/*.h)
  set(stamp ${CMAKE_BINARY_DIR}/layers.stamp)
  set(script ${CMAKE_SOURCE_DIR}/tools/check_layers.py)
  set(exceptions ${CMAKE_SOURCE_DIR}/tools/layer_exceptions.txt)
  add_custom_command(
    OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -E rm -f ${stamp}
    COMMAND ${Python3_EXECUTABLE} ${script} ${VORREL_AREAS_FILE} ${CMAKE_SOURCE_DIR}/src ${stamp}
            --exceptions ${exceptions}
    DEPENDS ${script} ${exceptions} ${VORREL_AREAS_FILE} ${checked}
    COMMENT "Checking the include direction of the areas"
    VERBATIM)
  add_custom_target(vorrel_layer_check_run DEPENDS ${stamp})
  add_dependencies(vorrel_layer_check vorrel_layer_check_run)

  get_property(areas GLOBAL PROPERTY VORREL_AREA_OBJECTS)
  set(objects)
  foreach(area IN LISTS areas)
    list(APPEND objects $<TARGET_OBJECTS:${area}>)
  endforeach()
  add_library(vorrel_app_lib STATIC ${objects})
  target_link_libraries(vorrel_app_lib PUBLIC vorrel_deps)
  # The target whose precompiled header other targets with the same flags reuse (the areas of a
  # profile-guided build have one of their own, cmake/pgo.cmake).
  get_property(pch_owner GLOBAL PROPERTY VORREL_PCH_OWNER_plain)
  set(VORREL_PCH_TARGET ${pch_owner} PARENT_SCOPE)
endfunction()
