// Opens each library named on the command line, with the flags GLFW opens its GLX library with,
// and prints one line for each: "opened PATH", the file that the handle stands for, or "failed"
// and dlopen's message. An empty name opens the program itself (a null file). Through each
// handle that has glXGetProcAddressARB it looks glXSwapBuffers up: an OpenGL call that needs no
// display, for a tracer to record. For the tests of tests/preload/glx_redirect.cpp.

#include <dlfcn.h>
#include <link.h>

#include <cstdio>

namespace {

using get_proc_address_fn = void (*(*)(const unsigned char *))();

} // namespace

int main(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        void *library = dlopen(argv[i][0] ? argv[i] : nullptr, RTLD_LAZY | RTLD_LOCAL);
        link_map *map = nullptr;
        if (!library || dlinfo(library, RTLD_DI_LINKMAP, &map) != 0) {
            std::printf("failed %s\n", dlerror());
            continue;
        }
        std::printf("opened %s\n", map->l_name);
        if (void *lookup = dlsym(library, "glXGetProcAddressARB")) {
            reinterpret_cast<get_proc_address_fn>(lookup)(
                reinterpret_cast<const unsigned char *>("glXSwapBuffers"));
        }
    }
    return 0;
}
