// Libraries mapped at run time, once they are needed: the sound engine beside
// the program, the engine's decoding parts beside the engine, SDL2 for the
// picture and for sound without a server. Each stays mapped for the life of
// the process.
#pragma once

constexpr const char* sdl_library = "libSDL2-2.0.so.0";

// By a file name from the system's library paths, or by a path; nullptr
// where it cannot be loaded, and Library_Error says why.
void* Load_Library(const char* name);
// By a file name in the folder of the library (or program) that holds
// `address` among its code or data, so that libraries installed together
// find each other wherever they were installed.
void* Load_Library_Beside(const void* address, const char* name);
const char* Library_Error();
void* Library_Call(void* library, const char* name); // nullptr where it has none

// Sets `call` to the library's call of that name; false where it has none.
template <typename Call> bool Find_Call(void* library, const char* name, Call& call) {
    call = reinterpret_cast<Call>(Library_Call(library, name));
    return call != nullptr;
}
