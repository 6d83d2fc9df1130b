// Our server tables in Codex's config.toml, edited as lines and checked with a TOML parser, so that a
// file Codex reads is never left one that it can't, nor success claimed for an edit that didn't hold.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace recollectar {

// The configuration with our tables in place of the old ones, or why it can't be edited safely: the
// current text is not valid TOML, or the edited text would not be, would not hold our server exactly as
// written, or would lose or change any other key. On an error the file must be left as it is.
std::expected<std::string, std::string> codex_config_with_server(std::string_view current,
                                                                 std::string_view server,
                                                                 std::string_view vault);
// The configuration without our tables, checked the same way; an error also when our server would still
// be defined afterwards (written by hand in a form the line edit doesn't know).
std::expected<std::string, std::string> codex_config_without_server(std::string_view current);
// Whether the text parses as TOML and defines our server's table: a header inside a comment or a string
// gives Codex no server, whatever the text holds.
bool codex_config_defines_server(std::string_view text);

}  // namespace recollectar
