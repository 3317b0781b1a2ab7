#include "cli/io.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace blockfit {

namespace {

// Large enough that a regular file or a full pipe comes in few reads.
constexpr size_t kChunkSize = size_t(1) << 20;

InputResult fail(std::FILE* out, const char* message, int error = 0) {
    if (error)
        std::fprintf(out, "Error: %s: %s.\n", message, std::strerror(error));
    else
        std::fprintf(out, "Error: %s.\n", message);
    InputResult result;
    result.exitStatus = 1;
    return result;
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    int release() { int fd = fd_; fd_ = -1; return fd; }

private:
    int fd_;
};

bool writeAll(int fd, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

std::string directoryOf(const std::string& path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string describe(const std::string& path, int error) {
    return "Cannot write \"" + path + "\": " + std::strerror(error);
}

// Reads a descriptor to its end, one read per chunk; with progress, prints
// "Data received: %lu\n" there with the total after each chunk. false with
// errno set on a read error.
bool readToEnd(int fd, std::vector<uint8_t>& bytes, std::FILE* progress) {
    for (;;) {
        // Read into the room already reserved (a regular file's whole size,
        // plus one byte to see its end), else one more chunk.
        size_t used = bytes.size();
        size_t room = bytes.capacity() > used ? bytes.capacity() - used : kChunkSize;
        bytes.resize(used + room);
        ssize_t n = ::read(fd, bytes.data() + used, room);
        bytes.resize(used + size_t(n > 0 ? n : 0));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        if (progress)
            std::fprintf(progress, "Data received: %lu\n", static_cast<unsigned long>(bytes.size()));
    }
    return true;
}

} // namespace

InputResult readInput(const std::string& inputPath, int32_t verbosity, std::FILE* out) {
    InputResult result;
    if (inputPath == "-") {
        if (!readToEnd(STDIN_FILENO, result.bytes, verbosity >= 1 ? out : nullptr))
            return fail(out, "Cannot read standard input", errno);
        return result;
    }

    struct stat info;
    if (::stat(inputPath.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == ENAMETOOLONG) {
            std::fputs("Error: Input file not found.\n", out);
            result.exitStatus = 1;
            return result;
        }
        return fail(out, "Cannot read the input file", errno);
    }
    if (S_ISDIR(info.st_mode))
        return fail(out, "The input is a directory, not a picture");

    Descriptor fd(::open(inputPath.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return fail(out, "Cannot read the input file", errno);
    if (S_ISREG(info.st_mode) && info.st_size > 0)
        result.bytes.reserve(size_t(info.st_size) + 1);
    if (!readToEnd(fd.get(), result.bytes, nullptr))
        return fail(out, "Cannot read the input file", errno);
    return result;
}

bool writeFileAtomically(const std::string& path, std::span<const uint8_t> bytes,
                         std::string& description) {
    // A hidden name beside the target, so that the rename stays within one
    // file system and never replaces anything but the target.
    std::string directory = directoryOf(path);
    std::string base = path.substr(path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1);
    std::string temporary = directory + "/." + base + ".XXXXXX";
    if (base.empty()) {
        description = describe(path, EISDIR);
        return false;
    }

    int rawFd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (rawFd < 0) {
        description = describe(path, errno);
        return false;
    }
    Descriptor fd(rawFd);

    // mkostemp makes the file 0600; give it what open(..., 0666) would.
    mode_t mask = ::umask(0);
    ::umask(mask);
    bool ok = ::fchmod(fd.get(), 0666 & ~mask) == 0 && writeAll(fd.get(), bytes) &&
              ::fsync(fd.get()) == 0;
    int error = errno;
    if (ok) {
        ok = ::close(fd.release()) == 0;
        error = errno;
    }
    if (ok && ::rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        ::unlink(temporary.c_str());
        description = describe(path, error);
    }
    return ok;
}

} // namespace blockfit
