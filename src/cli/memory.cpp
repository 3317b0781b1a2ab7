#include "cli/memory.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

namespace blockfit {

namespace {

// The first number of a small text file, or false.
bool readNumber(const char* path, unsigned long long& value) {
    std::FILE* file = std::fopen(path, "re");
    if (!file)
        return false;
    bool ok = std::fscanf(file, "%llu", &value) == 1;
    std::fclose(file);
    return ok;
}

size_t systemAvailable() {
    std::FILE* file = std::fopen("/proc/meminfo", "re");
    if (!file)
        return SIZE_MAX;
    char line[256];
    size_t available = SIZE_MAX;
    while (std::fgets(line, sizeof line, file)) {
        unsigned long long kib;
        if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
            available = size_t(kib) * 1024;
            break;
        }
    }
    std::fclose(file);
    return available;
}

// The limit of the control group this process runs in (cgroup v2), less
// what the group already uses.
size_t cgroupAvailable() {
    std::FILE* file = std::fopen("/proc/self/cgroup", "re");
    if (!file)
        return SIZE_MAX;
    char line[4096];
    std::string group;
    while (std::fgets(line, sizeof line, file)) {
        if (std::strncmp(line, "0::", 3) == 0) {
            group = line + 3;
            while (!group.empty() && (group.back() == '\n' || group.back() == '\r'))
                group.pop_back();
            break;
        }
    }
    std::fclose(file);
    if (group.empty())
        return SIZE_MAX;
    // Walk from the process's group up to the root: any level may hold the limit.
    size_t least = SIZE_MAX;
    for (;;) {
        std::string dir = "/sys/fs/cgroup" + (group == "/" ? std::string() : group);
        unsigned long long max = 0, current = 0;
        if (readNumber((dir + "/memory.max").c_str(), max) &&
            readNumber((dir + "/memory.current").c_str(), current))
            least = std::min(least, max > current ? size_t(max - current) : size_t(0));
        if (group == "/" || group.empty())
            break;
        size_t slash = group.rfind('/');
        group = slash == 0 ? "/" : group.substr(0, slash);
    }
    return least;
}

size_t limitAvailable() {
    size_t least = SIZE_MAX;
    struct rlimit limit;
    long page = sysconf(_SC_PAGESIZE);
    unsigned long long sizePages = 0, residentPages = 0;
    std::FILE* statm = std::fopen("/proc/self/statm", "re");
    if (statm) {
        if (std::fscanf(statm, "%llu %llu", &sizePages, &residentPages) != 2)
            sizePages = 0;
        std::fclose(statm);
    }
    size_t used = size_t(sizePages) * size_t(page > 0 ? page : 4096);
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        least = std::min(least, limit.rlim_cur > used ? size_t(limit.rlim_cur - used) : size_t(0));
    if (getrlimit(RLIMIT_DATA, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        least = std::min(least, limit.rlim_cur > used ? size_t(limit.rlim_cur - used) : size_t(0));
    return least;
}

} // namespace

size_t availableMemory() {
    return std::min({systemAvailable(), cgroupAvailable(), limitAvailable()});
}

} // namespace blockfit
