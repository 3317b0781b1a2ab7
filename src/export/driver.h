// The export program's run: options, input, fit to the screen, conversion to
// a C64 bitmap mode, the file and its preview.
#pragma once

namespace blockfit {

// Runs the whole program and gives its exit status: 0, or 1 after one line
// "blockfit-export: ..." on standard error.
int runExportDriver(int argc, char** argv);

} // namespace blockfit
