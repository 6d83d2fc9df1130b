// The scripts that the shell adds to the application's page, built into the program from scripts/*.js
// (embed_scripts.cmake): nothing is read from disk at run time.
#pragma once

#include <string_view>

namespace platform::shell::page_scripts {

extern const std::string_view relay;        // the bridge's relay, in the isolated world
extern const std::string_view page_bridge;  // the bridge's invoke object, in the page world
extern const std::string_view link_click;   // the opener's link clicks

}  // namespace platform::shell::page_scripts
