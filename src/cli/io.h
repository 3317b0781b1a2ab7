// Reading the input whole and writing the output atomically.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace blockfit {

// The input bytes, or the exit status when the run ends (the message has
// been printed to out).
struct InputResult {
    std::vector<uint8_t> bytes;
    std::optional<int> exitStatus;
};

// "-" reads standard input to its end, printing "Data received: %lu\n"
// after each chunk at verbosity 1 and more. Any other path is read whole,
// whatever kind of file it is (a FIFO or a process substitution is read to
// its end). Nothing at the path: "Error: Input file not found."; a
// directory or an unreadable file: an "Error: " line. Both give status 1.
InputResult readInput(const std::string& inputPath, int32_t verbosity, std::FILE* out = stdout);

// Writes bytes under path so that the name holds either its old file or the
// complete new one: a temporary file in the same directory, created
// exclusively, written, flushed to disk and renamed over the name. The new
// file gets the permissions a plain create would give under the umask. On
// failure the temporary file is removed, the old file is untouched, and
// description names the path and the reason.
bool writeFileAtomically(const std::string& path, std::span<const uint8_t> bytes,
                         std::string& description);

} // namespace blockfit
