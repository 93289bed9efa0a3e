# The icon drawing (orlith_gui_icon), shared by the window icon and the packaged icon files.
add_library(orlith_gui_icon STATIC ${CMAKE_CURRENT_LIST_DIR}/src/app/app_icon.cpp)
target_include_directories(orlith_gui_icon PUBLIC ${CMAKE_CURRENT_LIST_DIR}/src)
target_link_libraries(orlith_gui_icon PRIVATE velmora_settings)
