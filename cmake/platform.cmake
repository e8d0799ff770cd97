# The platform layer: the GTK backend when GTK 3, WebKitGTK 4.1 and AppIndicator are found, and
# the embedded asset table generated from whatever dist/ holds at build time.

# --- the embedded front end -------------------------------------------------------------------
pkg_check_modules(VORREL_BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)

add_executable(asset_table_gen ${CMAKE_SOURCE_DIR}/tools/asset_table_gen.cpp)
target_link_libraries(asset_table_gen PRIVATE PkgConfig::VORREL_BROTLI OpenSSL::Crypto)

set(VORREL_DIST_DIR "${CMAKE_SOURCE_DIR}/dist" CACHE PATH "front end build output embedded in the host")
file(GLOB_RECURSE VORREL_DIST_FILES CONFIGURE_DEPENDS "${VORREL_DIST_DIR}/*")
set(VORREL_ASSET_OUT "${CMAKE_BINARY_DIR}/generated/assets")
add_custom_command(
  OUTPUT ${VORREL_ASSET_OUT}/assets_table.cpp ${VORREL_ASSET_OUT}/assets_blob.S
         ${VORREL_ASSET_OUT}/assets_blob.bin
  # The headless shell's page transport (src/platform/headless/page_transport.hpp).
  COMMAND asset_table_gen ${VORREL_DIST_DIR} ${VORREL_ASSET_OUT} --require /__vorrel/transport.js
  DEPENDS asset_table_gen ${VORREL_DIST_FILES}
  COMMENT "Embedding the front end from ${VORREL_DIST_DIR}"
  VERBATIM)
enable_language(ASM)
set_source_files_properties(${VORREL_ASSET_OUT}/assets_blob.S PROPERTIES
  OBJECT_DEPENDS ${VORREL_ASSET_OUT}/assets_blob.bin)
target_sources(vorrel_app_lib PRIVATE
  ${VORREL_ASSET_OUT}/assets_table.cpp ${VORREL_ASSET_OUT}/assets_blob.S)
set_source_files_properties(${VORREL_ASSET_OUT}/assets_table.cpp PROPERTIES
  SKIP_PRECOMPILE_HEADERS ON)
target_link_libraries(vorrel_app_lib PUBLIC PkgConfig::VORREL_BROTLI)

# --- the GTK backend ----------------------------------------------------------------------------
# A module of its own, beside the executable, loaded only when the gtk shell is chosen
# (platform/gtk_backend.hpp): the headless shell never loads GTK, WebKit or AppIndicator. The
# module links the GTK libraries and none of the host's code, whose symbols it takes from the
# program that loads it (vorrel_module_host below). The session-bus client and the drop-list
# parser need GLib only and stay in the executable (src/platform/glib/), as does the Secret
# Service client (libsecret).
pkg_check_modules(VORREL_GTK IMPORTED_TARGET gtk+-3.0 webkit2gtk-4.1 ayatana-appindicator3-0.1)
if(VORREL_GTK_FOUND)
  pkg_check_modules(VORREL_GIO REQUIRED IMPORTED_TARGET gio-2.0)
  file(GLOB VORREL_GLIB_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/glib/*.cpp)
  target_sources(vorrel_area_platform PRIVATE ${VORREL_GLIB_SOURCES})
  target_include_directories(vorrel_area_platform SYSTEM PRIVATE ${VORREL_GIO_INCLUDE_DIRS})
  target_link_libraries(vorrel_app_lib PRIVATE PkgConfig::VORREL_GIO)  # link only
  # The Secret Service client (src/platform/glib/secret_service.cpp) is the keychain.
  pkg_check_modules(VORREL_SECRET REQUIRED IMPORTED_TARGET libsecret-1)
  target_include_directories(vorrel_area_platform SYSTEM PRIVATE ${VORREL_SECRET_INCLUDE_DIRS})
  target_link_libraries(vorrel_app_lib PRIVATE PkgConfig::VORREL_SECRET)  # link only
  # The definition everywhere, so that every area keeps the same flags and shares one
  # precompiled header.
  target_compile_definitions(vorrel_deps INTERFACE VORREL_HAVE_GTK=1)

  file(GLOB VORREL_GTK_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/platform/gtk/*.cpp)
  add_library(vorrel-gtk-backend MODULE ${VORREL_GTK_SOURCES})
  set_target_properties(vorrel-gtk-backend PROPERTIES PREFIX "" LIBRARY_OUTPUT_DIRECTORY
                        ${CMAKE_BINARY_DIR})
  # The host's headers and flags from vorrel_deps; its libraries are already in the executable,
  # so only those the module calls itself are recorded as its own.
  target_link_libraries(vorrel-gtk-backend PRIVATE vorrel_deps PkgConfig::VORREL_GTK)
  target_link_options(vorrel-gtk-backend PRIVATE -Wl,--as-needed)
  # GLib's headers do not build cleanly under every warning. Their own options keep these sources
  # out of the unity batches.
  set_source_files_properties(${VORREL_GTK_SOURCES} ${VORREL_GLIB_SOURCES} PROPERTIES
    COMPILE_OPTIONS "-Wno-deprecated-declarations;-Wno-cast-function-type"
    SKIP_PRECOMPILE_HEADERS ON SKIP_UNITY_BUILD_INCLUSION ON)
  message(STATUS "platform: gtk backend enabled (module vorrel-gtk-backend.so)")
else()
  message(STATUS "platform: GTK/WebKitGTK/AppIndicator not found; headless backend only")
endif()

# A program that may load the module: it links the whole host library, so that every host
# symbol the module uses is there even when the program itself does not call it, exports those
# symbols, and is built after the module.
function(vorrel_module_host target)
  target_link_libraries(${target} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,vorrel_app_lib>")
  set_target_properties(${target} PROPERTIES ENABLE_EXPORTS ON)
  if(TARGET vorrel-gtk-backend)
    add_dependencies(${target} vorrel-gtk-backend)
  endif()
endfunction()
