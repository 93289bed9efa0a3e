# Start-up of the desktop application (orlith_gui_app) and its executable `velmora`.
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)

file(GLOB app_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/app/*.cpp)
list(REMOVE_ITEM app_sources ${CMAKE_CURRENT_SOURCE_DIR}/src/app/main.cpp
  # The context and the host start-up build in orlith_gui_host (assets.cmake), the icon
  # drawing in orlith_gui_icon (icons.cmake).
  ${CMAKE_CURRENT_SOURCE_DIR}/src/app/app_context.cpp ${CMAKE_CURRENT_SOURCE_DIR}/src/app/host_startup.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/src/app/app_icon.cpp)
add_library(orlith_gui_app ${app_sources})
target_include_directories(orlith_gui_app PUBLIC src/app)
target_link_libraries(orlith_gui_app PUBLIC orlith_args platform_log PkgConfig::GLIB orlith_gui_host
  PRIVATE orlith_gui velmora_settings)

add_executable(velmora src/app/main.cpp)
target_link_libraries(velmora PRIVATE orlith_gui_app Threads::Threads velmora_settings)
