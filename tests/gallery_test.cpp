// The README's gallery shows what the current programs make.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run.h"
#include "testing/fixtures.h"

namespace blockfit::testing {
namespace {

// One picture of a gallery list: its file in doc/gallery/ and the options
// that make it from data/coffee.png.
struct Entry {
    std::string name;
    std::vector<std::string> options;
};

// The entries of doc/gallery/<list>, comments and empty lines left out.
std::vector<Entry> galleryEntries(const std::string& list) {
    std::ifstream in(sourceDirectory() + "/doc/gallery/" + list);
    EXPECT_TRUE(in) << "doc/gallery/" << list << " is missing";
    std::vector<Entry> entries;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        Entry entry;
        words >> entry.name;
        for (std::string word; words >> word;)
            entry.options.push_back(word);
        entries.push_back(entry);
    }
    EXPECT_FALSE(entries.empty()) << list;
    return entries;
}

std::string photo() { return sourceDirectory() + "/data/coffee.png"; }

void expectUpToDate(const std::vector<uint8_t>& made, const std::string& name) {
    EXPECT_TRUE(made == readFile(sourceDirectory() + "/doc/gallery/" + name))
        << "doc/gallery/" << name << " is not what the program makes now: run scripts/make-gallery";
}

TEST(Gallery, PicturesAreUpToDate) {
    for (const Entry& e : galleryEntries("gallery.txt")) {
        std::vector<std::string> args = {"-i", photo()};
        args.insert(args.end(), e.options.begin(), e.options.end());
        args.insert(args.end(), {"-o", "out"});
        TempDir dir;
        RunResult r = runBlockfit(args, RunInput{{}, dir.path(), {}});
        ASSERT_EQ(r.status, 0) << e.name << "\n" << r.out;
        expectUpToDate(readFile(dir.file("out.png")), e.name);
    }
}

TEST(Gallery, ExportPreviewsAreUpToDate) {
    for (const Entry& e : galleryEntries("export.txt")) {
        std::vector<std::string> args = e.options;
        args.insert(args.end(), {photo(), "picture.prg", "--preview", "preview.png"});
        TempDir dir;
        RunResult r = runExport(args, RunInput{{}, dir.path(), {}});
        ASSERT_EQ(r.status, 0) << e.name << "\n" << r.err;
        expectUpToDate(readFile(dir.file("preview.png")), e.name);
    }
}

} // namespace
} // namespace blockfit::testing
