// The user's numeric id as the system's id tool reports it ("id -u").
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace host {

// Runs `tool` with the single argument "-u" (standard input and standard
// error on the null device, standard output on a pipe), polling every 10 ms;
// a run that lasts `limit` or longer is killed. The id is the output with
// white space trimmed from both ends: a decimal number that fits 32 bits,
// with an optional leading "+". Nothing when the tool cannot be started,
// overstays, ends other than with exit status 0, prints more than 4,096
// bytes or prints anything else.
std::optional<std::uint32_t> user_id_from_tool(const std::string& tool,
                                               std::chrono::milliseconds limit = std::chrono::seconds(3));

// The number printed by the tool, read as above from its raw output.
std::optional<std::uint32_t> parse_user_id(std::string_view output);

}  // namespace host
