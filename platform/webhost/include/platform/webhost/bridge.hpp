#pragma once
// The host's API script: defines `window.webhost` (invoke, listen) in the page. A context lists
// it among its page scripts for the host to inject.
#include <string_view>

namespace platform::webhost {

std::string_view api_script();

}  // namespace platform::webhost
