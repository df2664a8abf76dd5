// The machine id: a stable, non-revealing identifier of this computer, derived from its hardware
// UUID (ioreg on macOS, /etc/machine-id elsewhere) with BLAKE3 derive_key.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// 64 lowercase hex digits, or nothing when no usable hardware id can be read. Never fails
// otherwise; waits for the child process on macOS.
std::optional<std::string> compute_machine_id();

// The hardware UUID in ioreg's output ("-rd1 -c IOPlatformExpertDevice"): the value of the first
// line holding "\"IOPlatformUUID\"", unquoted, trimmed and in lower case; nothing for a placeholder.
std::optional<std::string> ioreg_platform_uuid(std::string_view output);

// The id of the text of a machine-id file (/etc/machine-id), with the same clean-up and
// placeholder rules as the ioreg value.
std::optional<std::string> machine_id_from_file(const std::filesystem::path& path);

// Trims, removes surrounding quotation marks, lower-cases A-Z; nothing for an empty value,
// "uninitialized" or a value with no letter and no digit other than 0.
std::optional<std::string> normalize_hardware_id(std::string_view value);

// Runs `program` with `args`, an empty standard input and both outputs captured; the standard
// output when it started and exited with status 0, nothing otherwise.
std::optional<std::string> capture_program_output(const std::string& program, const std::vector<std::string>& args);

// The derivation: hex of derive_key(machine-id context, id).
std::string derive_machine_id(std::string_view hardware_id);

}  // namespace quorvel
