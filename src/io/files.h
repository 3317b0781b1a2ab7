// Reading the input whole and writing the output atomically.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "base/raster.h"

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

// How readInput ended.
enum class ReadResult { Read, NotFound, Failed };

// Reads the input into bytes. "-" reads standard input to its end, calling
// onChunk with the bytes received so far after each chunk when it is given.
// Any other path is read whole, whatever kind of file it is (a FIFO or a
// process substitution is read to its end). NotFound when nothing is at the
// path; Failed with the message in error when it is a directory or cannot
// be read.
//
// Reading stops as soon as the first bytes cannot begin a picture in a
// format that can be read: the result is then those bytes alone, which the
// decoder refuses. An input larger than the memory left is refused: a
// regular file before it is read, a stream once that much has arrived.
ReadResult readInput(const std::string& inputPath, InputBytes& bytes, std::string& error,
                     const std::function<void(size_t)>& onChunk = nullptr);

// Writes bytes under path so that the name holds either its old file or the
// complete new one: a temporary file in the same directory, under a short
// name of its own created exclusively, written, flushed to disk and renamed
// over the name. The new file gets the permissions a plain create would
// give under the umask. On failure the temporary file is removed, the old
// file is untouched, and description names the path and the reason; a file
// size limit is such a failure (SIGXFSZ is ignored meanwhile). Every other
// signal that would end the process (SIGINT, SIGTERM, SIGHUP, SIGQUIT,
// SIGPIPE, SIGUSR1, SIGALRM, the real-time ones, ...) removes the temporary
// file and then ends it by that signal, unless it is ignored or handled.
bool writeFileAtomically(const std::string& path, std::span<const uint8_t> bytes,
                         std::string& description);

struct FileToWrite {
    std::string path;
    std::span<const uint8_t> bytes;
};

// Writes up to two files as writeFileAtomically does, all or none: each is
// written in full and flushed under its temporary name first, and only then
// are they renamed in order. A failure before the renames leaves every name
// as it was; should a rename fail, the names renamed before it that had no
// file are removed again (one that had a file keeps the new one).
bool writeFilesAtomically(std::span<const FileToWrite> files, std::string& description);

} // namespace blockfit
