#include "run.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdexcept>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace blockfit::testing {

std::string blockfitBinary() { return BLOCKFIT_BINARY; }
std::string exportBinary() { return BLOCKFIT_EXPORT_BINARY; }

namespace {

void sleepMilliseconds(int ms) {
    timespec t{ms / 1000, long(ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

// false once the program stops reading.
bool writeAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

} // namespace

CommandLine blockfitCommand(const std::vector<std::string>& args, const std::vector<std::string>& prefix,
                            const std::string& program) {
    CommandLine command;
    command.words = prefix;
    command.words.push_back(program.empty() ? blockfitBinary() : program);
    command.words.insert(command.words.end(), args.begin(), args.end());
    for (std::string& word : command.words)
        command.argv.push_back(word.data());
    command.argv.push_back(nullptr);
    return command;
}

RunResult runBlockfit(const std::vector<std::string>& args, const RunInput& input) {
    signal(SIGPIPE, SIG_IGN);
    int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    if (!input.chunks.empty() && pipe2(inPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");

    // The watch is set before the program starts, so that it cannot miss the file.
    int watch = -1;
    if (input.signal != 0) {
        const std::string dir = input.workingDirectory.empty() ? "." : input.workingDirectory;
        watch = inotify_init1(IN_CLOEXEC);
        if (watch < 0 || inotify_add_watch(watch, dir.c_str(), IN_CREATE) < 0)
            throw std::runtime_error("inotify");
    }

    CommandLine command = blockfitCommand(args, input.prefix, input.program);
    std::vector<char*>& argv = command.argv;

    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork");
    if (pid == 0) {
        int in = inPipe[0] >= 0 ? inPipe[0] : open("/dev/null", O_RDONLY);
        dup2(in, STDIN_FILENO);
        dup2(outPipe[1], STDOUT_FILENO);
        dup2(errPipe[1], STDERR_FILENO);
        if (!input.workingDirectory.empty() && chdir(input.workingDirectory.c_str()) != 0)
            _exit(126);
        if (input.signal != 0) {
            rlimit noCore{0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            ::signal(input.signal, input.signalIgnored ? SIG_IGN : SIG_DFL);
        }
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(outPipe[1]);
    close(errPipe[1]);

    // A writer of its own, so that a program that writes much before reading
    // all its input cannot block the test.
    pid_t writer = -1;
    if (inPipe[0] >= 0) {
        close(inPipe[0]);
        writer = fork();
        if (writer == 0) {
            bool reading = true;
            do {
                for (size_t i = 0; i < input.chunks.size() && reading; ++i) {
                    if (i > 0 && !input.endless)
                        sleepMilliseconds(150);
                    reading = writeAll(inPipe[1], input.chunks[i]);
                }
            } while (input.endless && reading);
            _exit(0);
        }
        close(inPipe[1]);
    }

    RunResult result;
    pollfd fds[3] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}, {watch, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    while (open > 0) {
        const int ready = poll(fds, watch >= 0 ? 3 : 2, watch >= 0 ? 60000 : -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (ready == 0) {
            kill(pid, SIGKILL);
            break;
        }
        if (watch >= 0 && (fds[2].revents & POLLIN)) {
            alignas(inotify_event) char events[4096];
            const ssize_t n = read(watch, events, sizeof events);
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                if (!result.signalSent && event->len > 0 &&
                    std::string_view(event->name).starts_with(input.signalOnCreate)) {
                    kill(pid, input.signal);
                    result.signalSent = true;
                }
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buffer[65536];
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, size_t(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (int i = 0; i < 2; ++i)
        if (fds[i].fd >= 0)
            close(fds[i].fd);
    if (watch >= 0)
        close(watch);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (writer > 0)
        while (waitpid(writer, nullptr, 0) < 0 && errno == EINTR) {
        }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

RunResult runExport(const std::vector<std::string>& args, RunInput input) {
    input.program = exportBinary();
    return runBlockfit(args, input);
}

} // namespace blockfit::testing
