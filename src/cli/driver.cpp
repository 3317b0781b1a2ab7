#include "cli/driver.h"

namespace blockfit {

int runDriver(int, char**) { return 1; }

} // namespace blockfit
