# One library per area of src/: `vorrel_area(store DEPENDS core platform)` builds every source
# under src/store/ as the target vorrel_area_store, records the areas it may use, and makes it wait
# for the include-direction check. `vorrel_areas_finish()` writes the areas file the check reads
# and combines the areas into vorrel_app_lib, the one library the executables and tests link.
#
# Every area compiles with the same flags (the usage requirements of vorrel_deps), so that one
# precompiled header serves them all.

set(VORREL_AREAS_FILE ${CMAKE_BINARY_DIR}/areas.txt)
# Batches of 32 took 1,346 CPU-s where batches of 16 took 1,471 (the same machine and load), at
# most 2.7 GB a compiler.
set(VORREL_UNITY_BATCH 32 CACHE STRING "sources per unity batch of an area library")
# A unity source takes up to about 3 GB to compile (the libraries' batches at -O2, the suites'
# groups at -O0), so at one compile a core a machine's memory can run out before its cores do
# (fifteen cores and 24 GB). These compiles share a pool as deep as the memory holds them.
set(VORREL_HEAVY_COMPILE_MIB 3200 CACHE STRING "memory one unity compile is given room for, MiB")
cmake_host_system_information(RESULT VORREL_MEMORY_MIB QUERY TOTAL_PHYSICAL_MEMORY)
math(EXPR VORREL_HEAVY_JOBS "${VORREL_MEMORY_MIB} / ${VORREL_HEAVY_COMPILE_MIB}")
if(VORREL_HEAVY_JOBS LESS 1)
  set(VORREL_HEAVY_JOBS 1)
endif()
set_property(GLOBAL APPEND PROPERTY JOB_POOLS vorrel_heavy_compile=${VORREL_HEAVY_JOBS})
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
