// Libraries that decoders load on first use rather than link: a run maps only
// the libraries its picture needs, and a missing one is an error for the
// pictures that need it alone.
#pragma once

#include <dlfcn.h>

#include <string>

#include "codec/decode.h"

namespace blockfit {

// The libraries, by the soname that is opened: the decoders load them, and
// the tests stand in for them.
inline constexpr char kLibjpeg[] = "libjpeg.so.62";
inline constexpr char kLibwebp[] = "libwebp.so.7";
inline constexpr char kLibwebpdemux[] = "libwebpdemux.so.2";
inline constexpr char kLibgif[] = "libgif.so.7";
inline constexpr char kLibtiff[] = "libtiff.so.6";
inline constexpr char kLibheif[] = "libheif.so.1";
inline constexpr char kLibstb[] = "libstb.so.0";
inline constexpr const char* kLoadedLibraries[] = {kLibjpeg, kLibwebp, kLibwebpdemux, kLibgif,
                                                   kLibtiff, kLibheif, kLibstb};

// A decoder names each function it uses once, in a list macro of its own
// whose entries are X(member, symbol). Given to the list, the first macro
// declares the members of the decoder's Api struct, and the second, inside
// a bind(library, api) for openLibrary, resolves every one of them.
#define BLOCKFIT_API_MEMBER(member, symbol) decltype(&symbol) member;
#define BLOCKFIT_API_RESOLVE(member, symbol) &&resolveSymbol(library, #symbol, api.member)
#define BLOCKFIT_RESOLVE_ALL(list) (true list(BLOCKFIT_API_RESOLVE))

// Sets function to the symbol name of a library opened with dlopen; false
// when the library lacks it.
template <typename F>
bool resolveSymbol(void* library, const char* name, F& function) {
    function = reinterpret_cast<F>(dlsym(library, name));
    return function != nullptr;
}

// The functions a decoder uses, Api, once loaded; error says why they
// cannot be had, in the loader's words.
template <class Api>
struct LoadedApi {
    Api api{};
    std::string error;
};

// What dlerror() says about the last failed dlopen or dlsym: the file that
// could not be loaded and why, which is often a library that soname needs
// rather than soname itself.
inline std::string loaderError() {
    const char* said = dlerror();
    return said ? said : "no reason given";
}

// Opens the library soname and has bind(library, api) resolve its functions
// into loaded.api. false with loaded.error set when the library, one it
// needs, or one of its functions is missing. A library stays loaded once
// opened: someone else may use it too.
template <class Api, class Bind>
bool openLibrary(LoadedApi<Api>& loaded, const char* soname, Bind bind) {
    dlerror(); // drop any earlier, unrelated failure
    void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        loaded.error = std::string("cannot load ") + soname + ": " + loaderError();
        return false;
    }
    if (!bind(library, loaded.api)) {
        loaded.error = std::string(soname) + " lacks a function: " + loaderError();
        return false;
    }
    return true;
}

// The loaded functions, or nullptr with error a missing library, the
// loader's words its detail.
template <class Api>
const Api* usableApi(const LoadedApi<Api>& loaded, DecodeError& error) {
    if (!loaded.error.empty()) {
        error = DecodeError{DecodeErrorKind::MissingLibrary, ImageFormat::Unknown, loaded.error, false};
        return nullptr;
    }
    return &loaded.api;
}

} // namespace blockfit
