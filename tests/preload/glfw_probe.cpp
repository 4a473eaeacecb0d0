// Preloaded into the unmodified programs (LD_PRELOAD) to script what they see of GLFW and to
// record what they do. It interposes GLFW functions of the shared libglfw and forwards to the
// real ones found with RTLD_NEXT. Its client is harness/probe.py. Everything is set through
// environment variables:
//
//   PROBE_TIMES        comma-separated readings that glfwGetTime returns in turn; the last one
//                      repeats. Unset: the real timer.
//   PROBE_CLOSE_AFTER  glfwWindowShouldClose reports true once this many frames were swapped
//                      (not counting those that PROBE_HOLD_SIZE holds).
//   PROBE_HOLD_SIZE    W,H: until a frame drawn into a W x H buffer is swapped, glfwGetTime
//                      gives each frame the first reading after the time origin again, and
//                      those frames are held: the scripted frames start at the first frame of
//                      that size (a window that grows to a scaled size a few frames after it
//                      opens, say).
//   PROBE_ESCAPE_AT    glfwGetKey reports Escape down from its call number N (1-based) on.
//   PROBE_NULL_PROC    when set, glfwGetProcAddress finds nothing, so the loader fails.
//   PROBE_CAPTURE      a file, such as the named pipe that probe.py reads, that gets each
//                      frame's back buffer before the swap, at the size of the buffer it was
//                      drawn into (see drawn_size), one frame after another: a line
//                      "W H C1 C2 ... CN" and then N rows of 3 W bytes (RGB), top row first,
//                      where each row stands for the Ci equal rows that it begins; the counts
//                      add up to H. A picture made of few distinct rows, as most are, is sent
//                      in a few kilobytes.
//   PROBE_LOG          a file that gets one line for each call of these, flushed at once (GLFW's
//                      own calls of glfwGetTime, glfwDestroyWindow and glfwTerminate left out):
//                        time T               glfwGetTime returned T (%.17g)
//                        should_close C       glfwWindowShouldClose returned C
//                        key K R              glfwGetKey(window, K) returned R
//                        uniform L BITS       glUniform1f(L, v), BITS the float's bits in hex
//                        renderer TEXT        GL_RENDERER, logged at the first frame's capture
//                        swap N W H [glfw X Y]
//                                             swap number N, before it, of a frame drawn into
//                                             a W x H buffer (see drawn_size); where GLFW
//                                             reports another framebuffer size, X x Y, it
//                                             follows
//                        poll                 glfwPollEvents returned
//                        swap_interval I      glfwSwapInterval(I)
//                        input_mode M V       glfwSetInputMode(window, M, V)
//                        destroy_window       glfwDestroyWindow
//                        terminate            glfwTerminate
//   PROBE_STAMPS       a file that gets "first_swap T C" when the first swap returns and
//                      "closed T C" when PROBE_CLOSE_AFTER first reports close: T the
//                      CLOCK_MONOTONIC time, C the CPU time (user + system, all threads) the
//                      process has used, both in seconds. For benchmarks: costs nothing per
//                      frame.
//
// Test-only code: it keeps its settings and counters in process-wide state by necessity.

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <dlfcn.h>
#include <sys/resource.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// OpenGL constants and signatures used here; the probe links no loader of its own.
constexpr unsigned int gl_bgra = 0x80E1;
constexpr unsigned int gl_unsigned_byte = 0x1401;
constexpr unsigned int gl_renderer = 0x1F01;
using read_pixels_fn = void (*)(int, int, int, int, unsigned int, unsigned int, void *);
using get_string_fn = const unsigned char *(*)(unsigned int);
using uniform1f_fn = void (*)(int, float);
// EGL's, likewise.
constexpr int egl_height = 0x3056;
constexpr int egl_width = 0x3057;
constexpr int egl_draw = 0x3059;
using egl_get_current_display_fn = void *(*)();
using egl_get_current_surface_fn = void *(*)(int);
using egl_query_surface_fn = unsigned int (*)(void *, void *, int, int *);

struct probe_state {
    std::vector<double> times;
    std::size_t next_time = 0;
    long close_after = -1;
    int hold_width = -1;
    int hold_height = -1;
    bool holding = false;
    long held_swaps = 0;
    long escape_at = -1;
    bool null_proc = false;
    FILE *capture = nullptr;
    FILE *log = nullptr;
    FILE *stamps = nullptr;
    bool closed_stamped = false;
    long swaps = 0;
    long key_calls = 0;
    uniform1f_fn real_uniform1f = nullptr;
};

long env_long(const char *name)
{
    const char *value = std::getenv(name);
    return value ? std::strtol(value, nullptr, 10) : -1;
}

probe_state &state()
{
    static probe_state probe = [] {
        probe_state s;
        if (const char *times = std::getenv("PROBE_TIMES")) {
            for (const char *p = times; *p;) {
                char *end = nullptr;
                s.times.push_back(std::strtod(p, &end));
                if (end == p) {
                    std::fprintf(stderr, "glfw_probe: bad PROBE_TIMES at '%s'\n", p);
                    std::abort();
                }
                p = *end == ',' ? end + 1 : end;
            }
        }
        s.close_after = env_long("PROBE_CLOSE_AFTER");
        if (const char *hold = std::getenv("PROBE_HOLD_SIZE")) {
            s.holding = std::sscanf(hold, "%d,%d", &s.hold_width, &s.hold_height) == 2;
        }
        s.escape_at = env_long("PROBE_ESCAPE_AT");
        s.null_proc = std::getenv("PROBE_NULL_PROC") != nullptr;
        if (const char *path = std::getenv("PROBE_CAPTURE")) {
            // Close-on-exec: a child that held the pipe would keep the reader from its end.
            s.capture = std::fopen(path, "we");
            if (!s.capture) {
                std::fprintf(stderr, "glfw_probe: cannot write %s\n", path);
                std::abort();
            }
        }
        if (const char *path = std::getenv("PROBE_LOG")) {
            s.log = std::fopen(path, "w");
        }
        if (const char *path = std::getenv("PROBE_STAMPS")) {
            s.stamps = std::fopen(path, "w");
        }
        return s;
    }();
    return probe;
}

template <typename F> F real(const char *name)
{
    void *symbol = dlsym(RTLD_NEXT, name);
    if (!symbol) {
        std::fprintf(stderr, "glfw_probe: no real %s\n", name);
        std::abort();
    }
    return reinterpret_cast<F>(symbol);
}

// GLFW calls some of its own public functions (glfwDestroyWindow from glfwTerminate, for
// one); the wrappers of glfwGetTime, glfwDestroyWindow and glfwTerminate pass such calls to the
// real function unscripted and unlogged.
bool called_by_glfw(void *return_address)
{
    static const void *glfw_base = [] {
        Dl_info info{};
        dladdr(dlsym(RTLD_NEXT, "glfwInit"), &info);
        return info.dli_fbase;
    }();
    Dl_info caller{};
    return dladdr(return_address, &caller) && caller.dli_fbase == glfw_base;
}

// One line of PROBE_LOG, flushed at once so that a crash still leaves the log complete.
template <typename... Args> void log_line(const char *format, Args... args)
{
    probe_state &s = state();
    if (s.log) {
        std::fprintf(s.log, format, args...);
        std::fputc('\n', s.log);
        std::fflush(s.log);
    }
}

void log_line(const char *text)
{
    log_line("%s", text);
}

void write_stamp(const char *event)
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval &t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    };
    std::fprintf(state().stamps, "%s %.9f %.6f\n", event,
                 static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9,
                 seconds(usage.ru_utime) + seconds(usage.ru_stime));
    std::fflush(state().stamps);
}

GLFWglproc real_gl(const char *name)
{
    return real<GLFWglproc (*)(const char *)>("glfwGetProcAddress")(name);
}

struct size {
    int width;
    int height;
};

// The size of the buffer that the current frame is drawn into, given GLFW's framebuffer size. On
// an EGL context, that of EGL's current draw surface, which may lag behind GLFW's size for a frame
// or more (follow_framebuffer_scale in common/scaled_viewport.h tells why). Elsewhere (GLX, where
// libEGL is not loaded), GLFW's size. libEGL is looked up anew each time, as GLFW unloads it at
// glfwTerminate.
size drawn_size(size glfw)
{
    void *library = dlopen("libEGL.so.1", RTLD_NOW | RTLD_NOLOAD);
    if (!library) {
        return glfw;
    }
    const auto get_current_display =
        reinterpret_cast<egl_get_current_display_fn>(dlsym(library, "eglGetCurrentDisplay"));
    const auto get_current_surface =
        reinterpret_cast<egl_get_current_surface_fn>(dlsym(library, "eglGetCurrentSurface"));
    const auto query_surface =
        reinterpret_cast<egl_query_surface_fn>(dlsym(library, "eglQuerySurface"));
    size drawn = glfw;
    void *surface = get_current_surface ? get_current_surface(egl_draw) : nullptr;
    if (surface && get_current_display && query_surface) {
        void *display = get_current_display();
        size queried{};
        if (query_surface(display, surface, egl_width, &queried.width) &&
            query_surface(display, surface, egl_height, &queried.height)) {
            drawn = queried;
        }
    }
    dlclose(library);
    return drawn;
}

// Written at the size of the buffer drawn into: asked for more, glReadPixels leaves what lies
// beyond the buffer unwritten. Read as BGRA, the order in which Mesa's software renderers keep
// their buffers, so that glReadPixels copies rows rather than converting each pixel.
void capture_frame(size frame, long number)
{
    static const auto read_pixels = reinterpret_cast<read_pixels_fn>(real_gl("glReadPixels"));
    if (number == 1) {
        const auto get_string = reinterpret_cast<get_string_fn>(real_gl("glGetString"));
        log_line("renderer %s", reinterpret_cast<const char *>(get_string(gl_renderer)));
    }
    const int width = frame.width;
    const int height = frame.height;
    const auto columns = static_cast<std::size_t>(width);
    const auto rows = static_cast<std::size_t>(height);
    // Kept from frame to frame, which mostly keep their size.
    static std::vector<unsigned char> bgra;
    static std::vector<unsigned char> rgb;
    static std::vector<long> counts;
    bgra.resize(columns * rows * 4);
    rgb.resize(columns * rows * 3);
    counts.clear();
    read_pixels(0, 0, width, height, gl_bgra, gl_unsigned_byte, bgra.data());
    // OpenGL's rows run bottom-up; the frame's run top-down.
    for (std::size_t row = 0; row < rows; ++row) {
        const unsigned char *from = bgra.data() + (rows - 1 - row) * columns * 4;
        if (row > 0 && std::memcmp(from, from + columns * 4, columns * 4) == 0) {
            ++counts.back();
            continue;
        }
        unsigned char *to = rgb.data() + counts.size() * columns * 3;
        counts.push_back(1);
        for (std::size_t column = 0; column < columns; ++column, from += 4, to += 3) {
            to[0] = from[2];
            to[1] = from[1];
            to[2] = from[0];
        }
    }
    FILE *file = state().capture;
    std::fprintf(file, "%d %d", width, height);
    for (const long count : counts) {
        std::fprintf(file, " %ld", count);
    }
    std::fputc('\n', file);
    const std::size_t bytes = counts.size() * columns * 3;
    if (std::fwrite(rgb.data(), 1, bytes, file) != bytes || std::fflush(file) != 0) {
        std::fprintf(stderr, "glfw_probe: cannot write frame %ld\n", number);
        std::abort();
    }
}

void logged_uniform1f(int location, float value)
{
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    log_line("uniform %d %08x", location, static_cast<unsigned int>(bits));
    state().real_uniform1f(location, value);
}

} // namespace

extern "C" {

// The probe is preloaded into every process of a run, wrappers (apitrace, valgrind, the run
// command) included, which start the program with the preload. Once in the program, it keeps
// the preload to it: what the program itself starts (GTK's image loader, which libdecor's GTK
// plugin starts in a bubblewrap sandbox, where a sanitizer's runtime fails) runs without it.
int glfwInit(void)
{
    unsetenv("LD_PRELOAD");
    return real<int (*)()>("glfwInit")();
}

double glfwGetTime(void)
{
    if (called_by_glfw(__builtin_return_address(0))) {
        return real<double (*)()>("glfwGetTime")();
    }
    probe_state &s = state();
    double reading = 0.0;
    if (s.times.empty()) {
        reading = real<double (*)()>("glfwGetTime")();
    } else {
        // A held frame takes the first frame's reading again.
        const bool held = s.holding && s.next_time >= 2;
        const std::size_t next = held ? 1 : s.next_time;
        reading = s.times[next < s.times.size() ? next : s.times.size() - 1];
        if (!held) {
            ++s.next_time;
        }
    }
    log_line("time %.17g", reading);
    return reading;
}

int glfwWindowShouldClose(GLFWwindow *window)
{
    probe_state &s = state();
    int close = real<int (*)(GLFWwindow *)>("glfwWindowShouldClose")(window);
    if (s.close_after >= 0 && s.swaps - s.held_swaps >= s.close_after) {
        close = GLFW_TRUE;
        if (s.stamps && !s.closed_stamped) {
            s.closed_stamped = true;
            write_stamp("closed");
        }
    }
    log_line("should_close %d", close);
    return close;
}

int glfwGetKey(GLFWwindow *window, int key)
{
    probe_state &s = state();
    int result = real<int (*)(GLFWwindow *, int)>("glfwGetKey")(window, key);
    ++s.key_calls;
    if (key == GLFW_KEY_ESCAPE && s.escape_at > 0 && s.key_calls >= s.escape_at) {
        result = GLFW_PRESS;
    }
    log_line("key %d %d", key, result);
    return result;
}

void glfwSwapBuffers(GLFWwindow *window)
{
    probe_state &s = state();
    ++s.swaps;
    if (s.capture || s.log || s.holding) {
        size glfw{};
        glfwGetFramebufferSize(window, &glfw.width, &glfw.height);
        size drawn = drawn_size(glfw);
        if (s.capture) {
            capture_frame(drawn, s.swaps);
        }
        if (glfw.width == drawn.width && glfw.height == drawn.height) {
            log_line("swap %ld %d %d", s.swaps, drawn.width, drawn.height);
        } else {
            log_line("swap %ld %d %d glfw %d %d", s.swaps, drawn.width, drawn.height, glfw.width,
                     glfw.height);
        }
        if (s.holding && drawn.width == s.hold_width && drawn.height == s.hold_height) {
            s.holding = false;
        } else if (s.holding) {
            ++s.held_swaps;
        }
    }
    real<void (*)(GLFWwindow *)>("glfwSwapBuffers")(window);
    if (s.stamps && s.swaps == 1) {
        write_stamp("first_swap");
    }
}

void glfwPollEvents(void)
{
    real<void (*)()>("glfwPollEvents")();
    log_line("poll");
}

void glfwSetInputMode(GLFWwindow *window, int mode, int value)
{
    log_line("input_mode %d %d", mode, value);
    real<void (*)(GLFWwindow *, int, int)>("glfwSetInputMode")(window, mode, value);
}

// Logged because, without a swap-control extension (as under Xvfb), GLFW makes no GLX call for
// it that a trace of the OpenGL calls would show.
void glfwSwapInterval(int interval)
{
    log_line("swap_interval %d", interval);
    real<void (*)(int)>("glfwSwapInterval")(interval);
}

GLFWglproc glfwGetProcAddress(const char *name)
{
    probe_state &s = state();
    if (s.null_proc) {
        return nullptr;
    }
    GLFWglproc proc = real<GLFWglproc (*)(const char *)>("glfwGetProcAddress")(name);
    if (s.log && proc && std::strcmp(name, "glUniform1f") == 0) {
        s.real_uniform1f = reinterpret_cast<uniform1f_fn>(proc);
        return reinterpret_cast<GLFWglproc>(logged_uniform1f);
    }
    return proc;
}

void glfwDestroyWindow(GLFWwindow *window)
{
    if (!called_by_glfw(__builtin_return_address(0))) {
        log_line("destroy_window");
    }
    real<void (*)(GLFWwindow *)>("glfwDestroyWindow")(window);
}

void glfwTerminate(void)
{
    if (!called_by_glfw(__builtin_return_address(0))) {
        log_line("terminate");
    }
    real<void (*)()>("glfwTerminate")();
}

} // extern "C"
