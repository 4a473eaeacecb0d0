// Preloaded (LD_PRELOAD) into the test runs that look for leaks: every run of the sanitized
// build, and the memcheck runs. Both look at exit, after glfwTerminate has unloaded the OpenGL
// libraries; an unloaded library takes with it its globals, the only pointers to what it still
// holds, and the names of its code, so that memory would show as leaked from an unknown module
// that no suppression can name. Leaving every library loaded to the end keeps both.

extern "C" int dlclose(void *)
{
    return 0;
}
