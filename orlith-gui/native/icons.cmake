# The icon drawing (orlith_gui_icon), shared by the window icon and the packaged icon files.
add_library(orlith_gui_icon STATIC ${CMAKE_CURRENT_LIST_DIR}/src/app/app_icon.cpp)
target_include_directories(orlith_gui_icon PUBLIC ${CMAKE_CURRENT_LIST_DIR}/src)
target_link_libraries(orlith_gui_icon PRIVATE velmora_settings)

# The packaged icon files, drawn at build time: a PNG of each side in the hicolor layout (icons/
# hicolor/SIDExSIDE/apps/ID.png) and an ICO holding all three.
pkg_check_modules(VELMORA_ZLIB REQUIRED IMPORTED_TARGET zlib)
add_executable(orlith_make_icons ${CMAKE_CURRENT_LIST_DIR}/tools/make_icons.cpp)
target_link_libraries(orlith_make_icons PRIVATE orlith_gui_icon PkgConfig::VELMORA_ZLIB velmora_settings)

set(VELMORA_APP_ID com.tarnwick.orlith)
set(VELMORA_ICON_SIDES 32 128 256)
set(VELMORA_ICON_DIR ${CMAKE_CURRENT_BINARY_DIR}/icons)
set(icon_args)
set(VELMORA_ICON_FILES)
foreach(side IN LISTS VELMORA_ICON_SIDES)
  set(png ${VELMORA_ICON_DIR}/hicolor/${side}x${side}/apps/${VELMORA_APP_ID}.png)
  list(APPEND icon_args --png ${side}=${png})
  list(APPEND VELMORA_ICON_FILES ${png})
  file(MAKE_DIRECTORY ${VELMORA_ICON_DIR}/hicolor/${side}x${side}/apps)
endforeach()
set(VELMORA_ICON_ICO ${VELMORA_ICON_DIR}/${VELMORA_APP_ID}.ico)
add_custom_command(OUTPUT ${VELMORA_ICON_FILES} ${VELMORA_ICON_ICO}
  COMMAND orlith_make_icons ${icon_args} --ico ${VELMORA_ICON_ICO}
  DEPENDS orlith_make_icons
  COMMENT "Drawing the icon files"
  VERBATIM)
add_custom_target(velmora_icons ALL DEPENDS ${VELMORA_ICON_FILES} ${VELMORA_ICON_ICO})
