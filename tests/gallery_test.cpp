// The README's gallery shows what the current program makes.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "run.h"
#include "testing/fixtures.h"

namespace blockfit::testing {
namespace {

TEST(Gallery, PicturesAreUpToDate) {
    std::ifstream list(sourceDirectory() + "/doc/gallery/gallery.txt");
    ASSERT_TRUE(list) << "doc/gallery/gallery.txt is missing";
    std::string line;
    int pictures = 0;
    while (std::getline(list, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::string name, word;
        words >> name;
        std::vector<std::string> args = {"-i", sourceDirectory() + "/data/coffee.png"};
        while (words >> word)
            args.push_back(word);
        args.insert(args.end(), {"-o", "out"});
        TempDir dir;
        RunResult r = runBlockfit(args, RunInput{{}, dir.path(), {}});
        ASSERT_EQ(r.status, 0) << line << "\n" << r.out;
        EXPECT_TRUE(readFile(dir.file("out.png")) == readFile(sourceDirectory() + "/doc/gallery/" + name))
            << "doc/gallery/" << name << " is not what the program makes now: run scripts/make-gallery";
        ++pictures;
    }
    EXPECT_GT(pictures, 0);
}

TEST(Gallery, ExportPreviewsAreUpToDate) {
    std::ifstream list(sourceDirectory() + "/doc/gallery/export.txt");
    ASSERT_TRUE(list) << "doc/gallery/export.txt is missing";
    std::string line;
    int pictures = 0;
    while (std::getline(list, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::string name, word;
        words >> name;
        std::vector<std::string> args;
        while (words >> word)
            args.push_back(word);
        args.insert(args.end(), {sourceDirectory() + "/data/coffee.png", "picture.prg", "--preview", "preview.png"});
        TempDir dir;
        RunResult r = runExport(args, RunInput{{}, dir.path(), {}});
        ASSERT_EQ(r.status, 0) << line << "\n" << r.err;
        EXPECT_TRUE(readFile(dir.file("preview.png")) == readFile(sourceDirectory() + "/doc/gallery/" + name))
            << "doc/gallery/" << name << " is not what blockfit-export makes now: run scripts/make-gallery";
        ++pictures;
    }
    EXPECT_GT(pictures, 0);
}

} // namespace
} // namespace blockfit::testing
