# test_support_app: the recording application handle and its windows (header only).
if(NOT TARGET test_support_app)
  add_library(test_support_app INTERFACE)
  target_include_directories(test_support_app INTERFACE ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(test_support_app INTERFACE platform_webhost_api)
endif()
