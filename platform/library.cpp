#include "platform/library.h"

#include <dlfcn.h>

// Its own symbols stay its own: the engine's and SDL's calls are reached
// only through what Find_Call gives.
void* Load_Library(const char* name) { return dlopen(name, RTLD_NOW | RTLD_LOCAL); }

const char* Library_Error() {
    const char* error = dlerror();
    return error ? error : "no error";
}

void* Library_Call(void* library, const char* name) { return library ? dlsym(library, name) : nullptr; }
