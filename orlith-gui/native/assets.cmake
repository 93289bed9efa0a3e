# The build-time asset embedder, the generated AssetTable of orlith-gui/src and the library of
# the application context and the host start-up (orlith_gui_host). Included only with the GUI.
pkg_check_modules(VELMORA_GLIB REQUIRED IMPORTED_TARGET glib-2.0)

add_executable(orlith_embed_assets ${CMAKE_CURRENT_LIST_DIR}/tools/embed_assets.cpp)
target_link_libraries(orlith_embed_assets PRIVATE PkgConfig::BROTLI PkgConfig::VELMORA_GLIB velmora_settings)

# velmora_embed_assets(OUTPUT file.cpp FUNCTION name NAMESPACE ns ROOT dir
#                      FILES /key=relative/path ... [SCRIPT_HASHES /key ...] [PAGES /key ...])
# Generates `AssetTable ns::name()` (declared in app/app_context.hpp) from the listed files.
function(velmora_embed_assets)
  cmake_parse_arguments(arg "" "OUTPUT;FUNCTION;NAMESPACE;ROOT" "FILES;SCRIPT_HASHES;PAGES" ${ARGN})
  cmake_path(ABSOLUTE_PATH arg_ROOT NORMALIZE)
  set(args --output ${arg_OUTPUT} --header app/app_context.hpp --namespace ${arg_NAMESPACE}
    --function ${arg_FUNCTION} --root ${arg_ROOT})
  set(inputs)
  foreach(entry IN LISTS arg_FILES)
    list(APPEND args --file ${entry})
    string(REGEX REPLACE "^[^=]*=" "" relative "${entry}")
    list(APPEND inputs ${arg_ROOT}/${relative})
  endforeach()
  foreach(key IN LISTS arg_SCRIPT_HASHES)
    list(APPEND args --script-hash ${key})
  endforeach()
  foreach(key IN LISTS arg_PAGES)
    list(APPEND args --page ${key})
  endforeach()
  add_custom_command(OUTPUT ${arg_OUTPUT}
    COMMAND orlith_embed_assets ${args}
    DEPENDS orlith_embed_assets ${inputs}
    COMMENT "Embedding the page files of ${arg_ROOT}"
    VERBATIM)
endfunction()

set(velmora_asset_table ${CMAKE_CURRENT_BINARY_DIR}/generated/asset_table.cpp)
velmora_embed_assets(OUTPUT ${velmora_asset_table} FUNCTION make_asset_table NAMESPACE orlith_gui::app
  ROOT ${CMAKE_CURRENT_LIST_DIR}/../src
  FILES /styles.css=styles.css /main.js=main.js /index.html=index.html
  SCRIPT_HASHES /main.js
  PAGES /index.html)

add_library(orlith_gui_host ${CMAKE_CURRENT_LIST_DIR}/src/app/app_context.cpp
  ${CMAKE_CURRENT_LIST_DIR}/src/app/host_startup.cpp ${velmora_asset_table})
target_include_directories(orlith_gui_host PUBLIC ${CMAKE_CURRENT_LIST_DIR}/src)
# The backend is the automation build for executables that ask for it (tests/e2e).
target_link_libraries(orlith_gui_host PUBLIC
  $<IF:$<BOOL:$<TARGET_PROPERTY:VELMORA_AUTOMATION>>,platform_webhost_automation,platform_webhost>
  platform_webhost_api
  PRIVATE orlith_gui_icon PkgConfig::BROTLI fmt::fmt velmora_settings)
