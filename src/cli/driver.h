// The run: options, input, the stages in their order, the output.
#pragma once

namespace blockfit {

// Runs the whole program and gives its exit status.
int runDriver(int argc, char** argv);

} // namespace blockfit
