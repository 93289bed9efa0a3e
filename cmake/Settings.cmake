# Project-wide compile settings, carried by an INTERFACE target that every target links.
add_library(velmora_settings INTERFACE)
target_compile_features(velmora_settings INTERFACE cxx_std_23)
target_compile_options(velmora_settings INTERFACE -Wall -Wextra -Wpedantic -Wshadow
  -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Wunused -Woverloaded-virtual
  -Wimplicit-fallthrough
  # g++ 12 misreports coroutine frames allocated by Asio's co_spawn as mismatched new/delete.
  -Wno-mismatched-new-delete)

set(VELMORA_SANITIZE "" CACHE STRING "Sanitizers to build with: empty, 'address,undefined' or 'thread'")
if(VELMORA_SANITIZE)
  target_compile_options(velmora_settings INTERFACE -fsanitize=${VELMORA_SANITIZE}
    -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(velmora_settings INTERFACE -fsanitize=${VELMORA_SANITIZE})
  if(VELMORA_SANITIZE MATCHES "thread")
    # g++ 12 warns for every atomic_thread_fence under TSan; Asio uses them.
    target_compile_options(velmora_settings INTERFACE -Wno-tsan)
  endif()
endif()
