#include "io/memory.h"
#include "io/memory_internal.h"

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

// The limit less the use of the group at path and of every group above it,
// each read from the files limitName and usageName in the group's directory
// under mount; SIZE_MAX when none has both.
size_t leastLeft(const std::string& mount, std::string path, const char* limitName, const char* usageName) {
    size_t least = SIZE_MAX;
    for (;;) {
        std::string dir = mount + (path == "/" ? std::string() : path);
        unsigned long long limit = 0, usage = 0;
        if (readNumber((dir + "/" + limitName).c_str(), limit) && readNumber((dir + "/" + usageName).c_str(), usage))
            least = std::min(least, limit > usage ? size_t(limit - usage) : size_t(0));
        if (path == "/" || path.empty())
            break;
        size_t slash = path.rfind('/');
        path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    }
    return least;
}

// Whether the comma-separated list names controller.
bool listsController(const std::string& list, const std::string& controller) {
    size_t begin = 0;
    for (;;) {
        size_t end = list.find(',', begin);
        if (list.compare(begin, end == std::string::npos ? std::string::npos : end - begin, controller) == 0)
            return true;
        if (end == std::string::npos)
            return false;
        begin = end + 1;
    }
}

} // namespace

size_t cgroupAvailable(const std::string& procCgroup, const std::string& root) {
    std::FILE* file = std::fopen(procCgroup.c_str(), "re");
    if (!file)
        return SIZE_MAX;
    // Lines of "hierarchy:controllers:path"; cgroup v2's is "0::path".
    std::string unified, memory;
    char line[4096];
    while (std::fgets(line, sizeof line, file)) {
        std::string text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        size_t first = text.find(':');
        size_t second = first == std::string::npos ? first : text.find(':', first + 1);
        if (second == std::string::npos || second + 1 >= text.size() || text[second + 1] != '/')
            continue;
        std::string controllers = text.substr(first + 1, second - first - 1);
        std::string path = text.substr(second + 1);
        if (text.compare(0, first, "0") == 0 && controllers.empty())
            unified = path;
        else if (listsController(controllers, "memory"))
            memory = path;
    }
    std::fclose(file);
    size_t least = SIZE_MAX;
    if (!unified.empty())
        least = std::min(least, leastLeft(root, unified, "memory.max", "memory.current"));
    if (!memory.empty())
        least = std::min(least, leastLeft(root + "/memory", memory, "memory.limit_in_bytes", "memory.usage_in_bytes"));
    return least;
}

namespace {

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
    return std::min({systemAvailable(), cgroupAvailable("/proc/self/cgroup", "/sys/fs/cgroup"), limitAvailable()});
}

} // namespace blockfit
