// Running the built program as a user would: arguments, standard input,
// working directory; collecting its standard output, standard error and
// exit status.
#pragma once

#include <string>
#include <vector>

namespace blockfit::testing {

struct RunResult {
    int status = -1; // exit status, or 128 + signal number
    std::string out;
    std::string err;
    bool signalSent = false; // RunInput::signal was sent
};

struct RunInput {
    // Written to standard input one after the other, with a pause between
    // them so that each arrives as its own chunk; standard input is then
    // closed. Empty: standard input is /dev/null.
    std::vector<std::string> chunks;
    std::string workingDirectory; // empty: the test's own
    // A command to run the program under, e.g. {"setpriv", "--reuid=65534", ...}.
    std::vector<std::string> prefix;
    // The chunks written over and over, without pauses, until the program
    // stops reading: an input without end.
    bool endless = false;
    // The program to run; empty: the built one. A copy elsewhere, for a user
    // who cannot reach the build.
    std::string program = "";
    // A signal sent to the program the moment a file whose name begins with
    // signalOnCreate appears in the working directory; 0: none. The program
    // starts with it at its default action, or ignored (as under nohup), and
    // dumps no core beside its files. A run that outlives a minute is killed.
    int signal = 0;
    std::string signalOnCreate = "";
    bool signalIgnored = false;
};

RunResult runBlockfit(const std::vector<std::string>& args, const RunInput& input = {});

// The same with the built blockfit-export (input.program is ignored).
RunResult runExport(const std::vector<std::string>& args, RunInput input = {});

// The words of a command line: prefix, the program (the built one unless
// told), then args; and
// the argv that points into them, null-terminated.
struct CommandLine {
    std::vector<std::string> words;
    std::vector<char*> argv;
};
CommandLine blockfitCommand(const std::vector<std::string>& args, const std::vector<std::string>& prefix = {},
                            const std::string& program = "");

// The built programs; the source tree is testing::sourceDirectory().
std::string blockfitBinary();
std::string exportBinary();

} // namespace blockfit::testing
