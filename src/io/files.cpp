#include "io/files.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <vector>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io/memory.h"
#include "codec/decode.h"

namespace blockfit {

namespace {

// The first read: more than any format needs to be told by its first bytes,
// and as much as a pipe holds.
constexpr size_t kFirstRead = size_t(64) << 10;
// The least the buffer grows by afterwards.
constexpr size_t kMinGrowth = size_t(1) << 20;

bool fail(std::string& error, const char* message, int code = 0) {
    error = message;
    if (code)
        error += std::string(": ") + std::strerror(code);
    return false;
}

bool failTooLarge(std::string& error, const char* size, size_t mib, size_t available) {
    error = std::string("The input is too large: ") + size + std::to_string(mib) + " MiB, " +
            std::to_string(available >> 20) + " MiB of memory are available";
    return false;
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

// Gives the buffer room for capacity bytes; false when memory runs out.
bool reserve(InputBytes& in, size_t capacity) {
    void* grown = std::realloc(in.data.get(), capacity);
    if (!grown)
        return false;
    (void)in.data.release();
    in.data.reset(static_cast<uint8_t*>(grown));
    in.capacity = capacity;
    return true;
}

enum class ReadEnd { Done, TooLarge, OutOfMemory, Failed };

// Reads fd to its end into in, one read per chunk, calling onChunk (when
// given) with the total after each chunk. Stops early,
// Done, once the bytes cannot begin a picture. expected is what a regular
// file holds (0 for a stream): once its format is known, a file larger than
// the budget is TooLarge unread, any other comes in one read. Past
// kUncheckedBytes the budget is asked for, and a stream that passes it is
// TooLarge. Failed with errno set on a read error.
ReadEnd readToEnd(int fd, InputBytes& in, size_t expected, const std::function<void(size_t)>& onChunk,
                  std::optional<size_t>& budget) {
    bool known = false;
    for (;;) {
        if (in.size == in.capacity) {
            // Geometric growth, so that a stream costs time in proportion to
            // its length; never more room than the budget and one byte.
            size_t want = in.capacity == 0 ? kFirstRead : std::max(in.capacity * 2, kMinGrowth);
            if (known && expected >= in.capacity)
                want = std::max(want, expected + 1); // the rest, and a byte to see the end
            if (want > kUncheckedBytes) {
                if (!budget)
                    budget = availableMemory();
                if (in.size > *budget)
                    return ReadEnd::TooLarge;
                if (*budget < SIZE_MAX)
                    want = std::min(want, *budget + 1);
            }
            if (want <= in.capacity || !reserve(in, want))
                return ReadEnd::OutOfMemory;
        }
        ssize_t n = ::read(fd, in.data.get() + in.size, in.capacity - in.size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return ReadEnd::Failed;
        if (n == 0)
            break;
        in.size += size_t(n);
        if (onChunk)
            onChunk(in.size);
        if (!known) {
            if (!mayBeKnownFormat(in.bytes()))
                return ReadEnd::Done;
            known = sniffFormat(in.bytes()) != ImageFormat::Unknown;
            if (known && expected > kUncheckedBytes) {
                if (!budget)
                    budget = availableMemory();
                if (expected > *budget)
                    return ReadEnd::TooLarge;
            }
        }
        if (budget && in.size > *budget)
            return ReadEnd::TooLarge;
    }
    // Give back the room that was never used, so that it does not count
    // against the address space the later stages need.
    if (in.capacity - in.size > kMinGrowth && in.size > 0)
        reserve(in, in.size);
    return ReadEnd::Done;
}


// readInput, with notFound set when nothing is at the path.
bool readPath(const std::string& inputPath, InputBytes& bytes, std::string& error,
              const std::function<void(size_t)>& onChunk, bool& notFound) {
    const bool standardInput = inputPath == "-";
    int rawFd = STDIN_FILENO;
    if (!standardInput) {
        struct stat info;
        if (::stat(inputPath.c_str(), &info) != 0) {
            if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == ENAMETOOLONG)
                return !(notFound = true);
            return fail(error, "Cannot read the input file", errno);
        }
        if (S_ISDIR(info.st_mode))
            return fail(error, "The input is a directory, not a picture");
        rawFd = ::open(inputPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (rawFd < 0)
            return fail(error, "Cannot read the input file", errno);
    }
    Descriptor opened(standardInput ? -1 : rawFd);
    const int fd = rawFd;
    const char* readFailure = standardInput ? "Cannot read standard input" : "Cannot read the input file";

    // A regular file tells its size: past its first bytes, one that passes
    // the memory left is refused unread, any other is read in one go.
    size_t expected = 0;
    struct stat info;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        off_t at = standardInput ? ::lseek(fd, 0, SEEK_CUR) : 0;
        if (at >= 0 && info.st_size > at)
            expected = size_t(info.st_size - at);
    }
    std::optional<size_t> budget;
    switch (readToEnd(fd, bytes, expected, standardInput ? onChunk : nullptr, budget)) {
    case ReadEnd::Done: break;
    case ReadEnd::TooLarge:
        if (expected > *budget)
            return failTooLarge(error, "", (expected + (size_t(1) << 20) - 1) >> 20, *budget);
        return failTooLarge(error, "more than ", *budget >> 20, *budget);
    case ReadEnd::OutOfMemory: throw std::bad_alloc();
    case ReadEnd::Failed: return fail(error, readFailure, errno);
    }
    return true;
}

} // namespace

ReadResult readInput(const std::string& inputPath, InputBytes& bytes, std::string& error,
                     const std::function<void(size_t)>& onChunk) {
    bool notFound = false;
    if (readPath(inputPath, bytes, error, onChunk, notFound))
        return ReadResult::Read;
    return notFound ? ReadResult::NotFound : ReadResult::Failed;
}

namespace {

// The temporary files of the write in progress, for the signal handler: each
// a path built before the file is made, and whether the file now exists.
constexpr size_t kMostFiles = 2;
char gTemporary[kMostFiles][PATH_MAX + 64];
volatile sig_atomic_t gTemporaryExists[kMostFiles] = {};

// Whether signal, at its default action, ends the process (with or without
// a core dump): every such signal that can be caught, the real-time ones
// too. SIGXFSZ is left out: the write ignores it instead.
bool endsTheProcess(int signal) {
    switch (signal) {
    case SIGHUP: case SIGINT: case SIGQUIT: case SIGILL: case SIGTRAP: case SIGABRT: case SIGBUS:
    case SIGFPE: case SIGUSR1: case SIGSEGV: case SIGUSR2: case SIGPIPE: case SIGALRM: case SIGTERM:
#ifdef SIGSTKFLT
    case SIGSTKFLT:
#endif
    case SIGXCPU: case SIGVTALRM: case SIGPROF: case SIGPOLL:
#ifdef SIGPWR
    case SIGPWR:
#endif
    case SIGSYS:
        return true;
    default:
        return signal >= SIGRTMIN && signal <= SIGRTMAX;
    }
}

// Every signal that ends the process, blocked in the handler and around the
// handler's state.
sigset_t endingSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal = 1; signal < NSIG; signal++)
        if (endsTheProcess(signal))
            sigaddset(&set, signal);
    return set;
}

extern "C" void removeTemporaryAndEnd(int signal) {
    for (size_t i = 0; i < kMostFiles; i++)
        if (gTemporaryExists[i])
            ::unlink(gTemporary[i]);
    // Then end as the signal would have: raised again at its default action
    // and delivered as soon as it is unblocked.
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
}

// The handlers of one write: installed before the temporary file is made,
// the former dispositions put back after it is renamed or removed. Only the
// signals at their default action are caught: one that was ignored stays
// ignored, and a handler of someone else's (a sanitizer's) keeps working.
class WriteSignals {
public:
    WriteSignals() {
        struct sigaction action {};
        action.sa_handler = removeTemporaryAndEnd;
        action.sa_mask = endingSignals();
        for (int signal = 1; signal < NSIG; signal++) {
            caught_[signal] = endsTheProcess(signal) && ::sigaction(signal, nullptr, &former_[signal]) == 0 &&
                              former_[signal].sa_handler == SIG_DFL && !(former_[signal].sa_flags & SA_SIGINFO) &&
                              ::sigaction(signal, &action, nullptr) == 0;
        }
        // Past a file size limit, a write then fails with EFBIG instead of
        // the process being killed.
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        ::sigaction(SIGXFSZ, &ignore, &formerXfsz_);
    }
    ~WriteSignals() {
        for (int signal = 1; signal < NSIG; signal++)
            if (caught_[signal])
                ::sigaction(signal, &former_[signal], nullptr);
        ::sigaction(SIGXFSZ, &formerXfsz_, nullptr);
    }
    WriteSignals(const WriteSignals&) = delete;
    WriteSignals& operator=(const WriteSignals&) = delete;

private:
    struct sigaction former_[NSIG];
    bool caught_[NSIG] = {};
    struct sigaction formerXfsz_;
};

// Blocks the caught signals while the handler's state changes, so that it
// never sees a name half written, nor a file made but not yet marked.
class BlockedSignals {
public:
    BlockedSignals() {
        sigset_t set = endingSignals();
        ::sigprocmask(SIG_BLOCK, &set, &former_);
    }
    ~BlockedSignals() { ::sigprocmask(SIG_SETMASK, &former_, nullptr); }
    BlockedSignals(const BlockedSignals&) = delete;
    BlockedSignals& operator=(const BlockedSignals&) = delete;

private:
    sigset_t former_;
};

// Random letters and digits for a temporary name; from the clock and the
// process id when the kernel's generator is not to be had.
void randomName(char* out, size_t length) {
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    uint8_t random[16];
    if (length > sizeof random || ::getrandom(random, length, GRND_NONBLOCK) != ssize_t(length)) {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        static uint64_t counter = 0;
        uint64_t state = uint64_t(now.tv_nsec) ^ (uint64_t(now.tv_sec) << 30) ^ (uint64_t(::getpid()) << 17) ^ ++counter;
        for (size_t i = 0; i < sizeof random; i++) {
            state = state * 6364136223846793005u + 1442695040888963407u;
            random[i] = uint8_t(state >> 56);
        }
    }
    for (size_t i = 0; i < length; i++)
        out[i] = kLetters[random[i] % (sizeof kLetters - 1)];
}

// The temporary name: the target's directory, a short fixed prefix and a
// random part, so that it stays within any directory's name limit however
// long the target's name is.
constexpr char kTemporaryPrefix[] = ".blockfit-";
constexpr size_t kRandomLength = 8;

} // namespace

bool writeFileAtomically(const std::string& path, std::span<const uint8_t> bytes,
                         std::string& description) {
    const FileToWrite file{path, bytes};
    return writeFilesAtomically({&file, 1}, description);
}

bool writeFilesAtomically(std::span<const FileToWrite> files, std::string& description) {
    assert(files.size() <= kMostFiles);
    for (const FileToWrite& file : files) {
        const std::string base = file.path.substr(file.path.rfind('/') == std::string::npos ? 0 : file.path.rfind('/') + 1);
        if (base.empty()) {
            description = describe(file.path, EISDIR);
            return false;
        }
        if (directoryOf(file.path).size() + 1 + sizeof kTemporaryPrefix - 1 + kRandomLength >= sizeof gTemporary[0]) {
            description = describe(file.path, ENAMETOOLONG);
            return false;
        }
    }

    WriteSignals signals;
    // Each file is made and written in full under its temporary name before
    // any is renamed, so that a failure on the way leaves every name as it was.
    size_t made = 0;
    bool ok = true;
    int error = 0;
    const std::string* failed = nullptr;
    for (; ok && made < files.size(); made++) {
        const std::string& path = files[made].path;
        char* temporary = gTemporary[made];
        const std::string directory = directoryOf(path);
        const size_t prefixLength = directory.size() + 1 + sizeof kTemporaryPrefix - 1;
        int rawFd = -1;
        {
            BlockedSignals blocked;
            std::memcpy(temporary, directory.data(), directory.size());
            temporary[directory.size()] = '/';
            std::memcpy(temporary + directory.size() + 1, kTemporaryPrefix, sizeof kTemporaryPrefix - 1);
            for (int attempt = 0; attempt < 100 && rawFd < 0; attempt++) {
                randomName(temporary + prefixLength, kRandomLength);
                temporary[prefixLength + kRandomLength] = '\0';
                // 0666, as a plain create: the umask (and any default ACL)
                // applies as it would to the target itself.
                rawFd = ::open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
                if (rawFd < 0 && errno != EEXIST)
                    break;
            }
            if (rawFd >= 0)
                gTemporaryExists[made] = 1;
        }
        if (rawFd < 0) {
            error = errno;
            failed = &path;
            break;
        }
        Descriptor fd(rawFd);
        ok = writeAll(fd.get(), files[made].bytes) && ::fsync(fd.get()) == 0;
        error = errno;
        if (ok) {
            ok = ::close(fd.release()) == 0;
            error = errno;
        }
        if (!ok)
            failed = &path;
    }
    ok = ok && failed == nullptr;

    // Then the renames. Should a later one fail, an earlier target that did
    // not exist before is removed again; one that did keeps its new bytes.
    std::vector<bool> existed;
    for (const FileToWrite& file : files) {
        struct stat status {};
        existed.push_back(::lstat(file.path.c_str(), &status) == 0);
    }
    size_t renamed = 0;
    for (; ok && renamed < files.size(); renamed++) {
        if (::rename(gTemporary[renamed], files[renamed].path.c_str()) != 0) {
            ok = false;
            error = errno;
            failed = &files[renamed].path;
            break;
        }
        BlockedSignals blocked;
        gTemporaryExists[renamed] = 0;
    }
    {
        BlockedSignals blocked;
        for (size_t i = 0; i < made; i++) {
            if (gTemporaryExists[i])
                ::unlink(gTemporary[i]);
            gTemporaryExists[i] = 0;
        }
        if (!ok)
            for (size_t i = 0; i < renamed; i++)
                if (!existed[i])
                    ::unlink(files[i].path.c_str());
    }
    if (!ok)
        description = describe(*failed, error);
    return ok;
}

} // namespace blockfit
