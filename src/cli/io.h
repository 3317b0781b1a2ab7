// Reading the input whole and writing the output atomically.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "raster/raster.h"

namespace blockfit {

// Bytes in one block from malloc that grows with realloc. The room reserved
// ahead of the bytes is never written, so its pages cost nothing until
// bytes arrive in them.
struct InputBytes {
    std::unique_ptr<uint8_t[], FreeDeleter> data;
    size_t size = 0;
    size_t capacity = 0;

    std::span<const uint8_t> bytes() const { return {data.get(), size}; }
};

// The input bytes, or the exit status when the run ends (the message has
// been printed to out).
struct InputResult {
    InputBytes bytes;
    std::optional<int> exitStatus;
};

// "-" reads standard input to its end, printing "Data received: %lu\n"
// after each chunk at verbosity 1 and more. Any other path is read whole,
// whatever kind of file it is (a FIFO or a process substitution is read to
// its end). Nothing at the path: "Error: Input file not found."; a
// directory or an unreadable file: an "Error: " line. Both give status 1.
//
// Reading stops as soon as the first bytes cannot begin a picture in a
// format that can be read: the result is then those bytes alone, which the
// decoder refuses. An input larger than the memory left is refused with an
// "Error: " line and status 1: a regular file before it is read, a stream
// once that much has arrived.
InputResult readInput(const std::string& inputPath, int32_t verbosity, std::FILE* out = stdout);

// Writes bytes under path so that the name holds either its old file or the
// complete new one: a temporary file in the same directory, under a short
// name of its own created exclusively, written, flushed to disk and renamed
// over the name. The new file gets the permissions a plain create would
// give under the umask. On failure the temporary file is removed, the old
// file is untouched, and description names the path and the reason; a file
// size limit is such a failure (SIGXFSZ is ignored meanwhile). SIGINT,
// SIGTERM and SIGHUP, unless ignored, remove the temporary file and then end
// the process as they would have.
bool writeFileAtomically(const std::string& path, std::span<const uint8_t> bytes,
                         std::string& description);

} // namespace blockfit
