// The parts of the memory estimate that read the system's files, with the
// places of those files given, so that tests can hand in a tree of their own.
#pragma once

#include <cstddef>
#include <string>

namespace blockfit {

// What the memory limits of the control groups of a process leave it, read
// from procCgroup (the process's /proc/<pid>/cgroup) and from the cgroup
// file systems mounted under root (/sys/fs/cgroup): for cgroup v2 the
// group's memory.max less its memory.current, for cgroup v1 memory.limit_in_bytes
// less memory.usage_in_bytes under root/memory. Every group from the
// process's own up to the root may hold a limit; the least is taken.
// SIZE_MAX when no limit is found.
size_t cgroupAvailable(const std::string& procCgroup, const std::string& root);

} // namespace blockfit
