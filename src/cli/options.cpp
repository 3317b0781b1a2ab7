#include "cli/options.h"

#include "cli/paths.h"

#include <cstring>
#include <limits>

namespace blockfit {

namespace {

const char kOptionString[] = "i:o:v:hdrfc:a:";

// Whether c is an option letter, and whether it takes an argument. ':' is
// the option string's own marker and never an option.
bool isOption(unsigned char c) {
    return c != ':' && c != 0 && std::strchr(kOptionString, c) != nullptr;
}

bool takesArgument(unsigned char c) {
    const char* p = std::strchr(kOptionString, c);
    return p && p[1] == ':';
}

std::string toLower(const std::string& word) {
    std::string lower = word;
    for (char& ch : lower)
        if (ch >= 'A' && ch <= 'Z')
            ch = char(ch - 'A' + 'a');
    return lower;
}

void printOptionError(std::FILE* err, unsigned char c, bool missingArgument) {
    if (missingArgument)
        std::fprintf(err, "Option -%c requires an argument.\n", c);
    else if (c >= ' ' && c <= '~')
        std::fprintf(err, "Unknown option `-%c'.\n", c);
    else
        std::fprintf(err, "Unknown option character `\\x%x'.\n", unsigned(c));
}

} // namespace

int32_t readInt(const char* text) {
    const char* p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    // Accumulate as a negative number so that the lowest value fits, and stop
    // growing once the range is passed.
    const int64_t lowest = int64_t(std::numeric_limits<int32_t>::min());
    int64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 - (*p - '0');
        if (value < lowest - 1)
            value = lowest - 1;
    }
    if (negative)
        return value < lowest ? std::numeric_limits<int32_t>::min() : int32_t(value);
    return -value > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                        : int32_t(-value);
}

Gravity parseGravity(const std::string& word, std::FILE* out) {
    std::string lower = toLower(word);
    if (lower == "south")
        return Gravity::South;
    if (lower == "north")
        return Gravity::North;
    if (lower == "center")
        return Gravity::Center;
    std::fprintf(out,
                 "'%s' not recognized. Please specify either North, South or Center. Default to center\n",
                 word.c_str());
    return Gravity::Center;
}

void printUsage(std::FILE* out) {
    static const char* const kLines[] = {
        "Usage: blockfit -i <file> [-ovhdrfca].",
        "E.g: blockfit -i input.png -r -a North",
        "\t-i\tInput file. Must be a bitmap image.",
        "\t-o\tOutput name.",
        "\t-r\tResize image to fit C64 width (320px).",
        "\t\tPlease note that aspect ratio might result in a hight larger than 200px",
        "\t\tUse in concunjtion with -a switch to crop.",
        "\t-a\tAdjust image fit 320x200 by cropping it",
        "\t\tGravity can be 'north', 'center' or 'south'.",
        "\t-f\tShorthand for '-r -a Center' ",
        "\t-c\tMax amount of colors per char (2-4).",
        "\t-d\tDither output.",
        "\t-v\tBe verbose about the process (0-2).",
        "\t-h\tDisplay this help.",
    };
    for (const char* line : kLines) {
        std::fputs(line, out);
        std::fputc('\n', out);
    }
}

ParsedOptions parseOptions(int argc, const char* const* argv, std::FILE* out, std::FILE* err) {
    ParsedOptions parsed;
    Options& options = parsed.options;
    int index = 1;
    while (index < argc) {
        const char* word = argv[index];
        // A word that is not an option, or a lone "-", ends the options; so
        // does "--", which is itself consumed.
        if (word[0] != '-' || word[1] == 0)
            break;
        if (std::strcmp(word, "--") == 0)
            break;
        ++index;
        for (const char* p = word + 1; *p; ++p) {
            unsigned char c = static_cast<unsigned char>(*p);
            if (!isOption(c)) {
                printOptionError(err, c, false);
                parsed.exitStatus = 1;
                return parsed;
            }
            if (!takesArgument(c)) {
                switch (c) {
                case 'h':
                    printUsage(out);
                    parsed.exitStatus = 0;
                    return parsed;
                case 'd': options.dither = true; break;
                case 'r': options.resize = true; break;
                case 'f': options.resize = options.crop = true; break;
                }
                continue;
            }
            // The argument is the rest of this word or else the next word,
            // whatever that begins with.
            const char* argument = nullptr;
            if (p[1])
                argument = p + 1;
            else if (index < argc)
                argument = argv[index++];
            if (!argument) {
                printOptionError(err, c, true);
                parsed.exitStatus = 1;
                return parsed;
            }
            switch (c) {
            case 'i': options.inputPath = argument; break;
            case 'o':
                if (!*argument) {
                    std::fputs("Option -o requires a non-empty name.\n", err);
                    parsed.exitStatus = 1;
                    return parsed;
                }
                options.outputName = pngOutputName(argument);
                break;
            case 'v': options.verbosity = readInt(argument); break;
            case 'c': options.maxColors = readInt(argument); break;
            case 'a':
                options.gravity = parseGravity(argument, out);
                options.crop = true;
                break;
            }
            break; // the argument used up the rest of the word
        }
    }
    return parsed;
}

} // namespace blockfit
