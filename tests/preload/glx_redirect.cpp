// Preloaded into the traced runs (tests/harness/gl_trace.py) so that apitrace also records a GLFW
// that opens libGLX.so.0, as GLFW 3.4 does. apitrace's wrapper takes a program's OpenGL over by
// answering dlopen of a libGL.so.1 with itself; a libGLX.so.0 it passes by, and nothing would be
// traced. This answers dlopen of a libGLX.so.0 with the libGL.so.1 of the same folder, libglvnd's
// GLX and OpenGL entry points in one library, which is what GLFW 3.3 opens. Everything else goes
// on to the next dlopen unchanged.
//
// `apitrace trace` preloads its wrapper in front of this library, so the wrapper's dlopen has
// already let the name pass when it gets here. The new request therefore starts again at the
// process's first dlopen, as if the program had made it: the wrapper then sees its own name,
// wherever in the preloads each library stands. Its caller is then this library, whose name the
// wrapper does not take for one of OpenGL's (it lets such callers' requests pass).
//
// An interposed dlopen becomes the caller that the dynamic loader sees, so the caller's RUNPATH
// and $ORIGIN no longer apply. apitrace's wrapper does that to every dlopen of a traced process
// already; this library, like the wrapper, has no RUNPATH, so the same files are found.

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using dlopen_fn = void *(*)(const char *, int);

dlopen_fn find_dlopen(void *where)
{
    void *symbol = dlsym(where, "dlopen");
    if (!symbol) {
        std::fprintf(stderr, "glx_redirect: no dlopen to pass on to\n");
        std::abort();
    }
    return reinterpret_cast<dlopen_fn>(symbol);
}

} // namespace

extern "C" void *dlopen(const char *file, int flags)
{
    // A null file asks for the program itself.
    const char *slash = file ? std::strrchr(file, '/') : nullptr;
    const char *name = slash ? slash + 1 : file;
    if (name && std::strcmp(name, "libGLX.so.0") == 0) {
        static const dlopen_fn first = find_dlopen(RTLD_DEFAULT);
        const std::string gl_library = std::string(file, name) + "libGL.so.1";
        return first(gl_library.c_str(), flags);
    }
    static const dlopen_fn next = find_dlopen(RTLD_NEXT);
    return next(file, flags);
}
