#include "codec/library.h"

#include <gtest/gtest.h>

#include <string>

namespace blockfit {
namespace {

struct NoApi {
    int (*missing)() = nullptr;
};

// A library that is not there, and one that lacks a function, are missing
// libraries for the pictures that need them, in the loader's words.
TEST(Library, WhatCannotBeLoadedIsAMissingLibrary) {
    struct Case {
        const char* soname;
        const char* detailStart;
    };
    const Case cases[] = {
        {"libblockfit-absent.so.0", "cannot load libblockfit-absent.so.0: "},
        {"libc.so.6", "libc.so.6 lacks a function: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.soname);
        LoadedApi<NoApi> loaded;
        EXPECT_FALSE(openLibrary(loaded, c.soname, [](void* library, NoApi& api) {
            return resolveSymbol(library, "blockfit_no_such_function", api.missing);
        }));
        DecodeError error;
        EXPECT_EQ(usableApi(loaded, error), nullptr);
        EXPECT_EQ(error.kind, DecodeErrorKind::MissingLibrary);
        EXPECT_EQ(error.detail.rfind(c.detailStart, 0), 0u) << error.detail;
        EXPECT_GT(error.detail.size(), std::string(c.detailStart).size()) << "the loader's reason is kept";
    }
}

} // namespace
} // namespace blockfit
