// The export program's run: options, input, fit to the screen, conversion to
// a C64 bitmap mode, the file and its preview.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "export/options.h"
#include "io/files.h"

namespace blockfit {

// The bytes of the files a run writes.
struct ExportFiles {
    std::vector<uint8_t> file;
    std::vector<uint8_t> preview; // empty unless the options ask for one
};

// The stages between reading and writing: probe, fit to the screen in the
// options' mode and pixel aspect, convert, and make the file and the
// preview in memory. With options.verbose each stage is told on standard
// error. input is released once decoded. false with the message in error
// when the bytes hold no picture, the picture is too large for memoryBudget
// (when not given, the memory the machine has left), or the conversion
// fails. Throws std::bad_alloc when memory runs out all the same.
bool convertForExport(InputBytes& input, const ExportOptions& options, ExportFiles& made, std::string& error,
                      std::optional<size_t> memoryBudget);

// Runs the whole program and gives its exit status: 0, or 1 after one line
// "blockfit-export: ..." on standard error.
int runExportDriver(int argc, char** argv);

} // namespace blockfit
