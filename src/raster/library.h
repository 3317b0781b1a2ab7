// Libraries that decoders load on first use rather than link.
#pragma once

#include <dlfcn.h>

namespace blockfit {

// Sets function to the symbol name of a library opened with dlopen; false
// when the library lacks it.
template <typename F>
bool resolveSymbol(void* library, const char* name, F& function) {
    function = reinterpret_cast<F>(dlsym(library, name));
    return function != nullptr;
}

} // namespace blockfit
