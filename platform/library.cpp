#include "platform/library.h"

#include <dlfcn.h>
#include <string>

// Its own symbols stay its own: the engine's, its parts' and SDL's calls are
// reached only through what Find_Call gives.
void* Load_Library(const char* name) { return dlopen(name, RTLD_NOW | RTLD_LOCAL); }

void* Load_Library_Beside(const void* address, const char* name) {
    Dl_info holder{};
    if (!dladdr(address, &holder) || !holder.dli_fname) return nullptr;
    std::string path = holder.dli_fname;
    path.erase(path.find_last_of('/') + 1);
    return Load_Library((path + name).c_str());
}

const char* Library_Error() {
    const char* error = dlerror();
    return error ? error : "no error";
}

void* Library_Call(void* library, const char* name) { return library ? dlsym(library, name) : nullptr; }
