// The two halves of the page's bridge: scripts/relay.js in the isolated world that holds the native
// message handler, scripts/page_bridge.js in the page world.
#include "shell/page_scripts.hpp"
#include "shell/shell.hpp"

namespace platform::shell {

const char* const bridge_world = "recollectar-bridge";
const char* const bridge_handler = "recollectar";

std::string relay_script() { return std::string(page_scripts::relay); }

std::string page_bridge_script() { return std::string(page_scripts::page_bridge); }

}  // namespace platform::shell
