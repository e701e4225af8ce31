// maptimer [--click X Y] PROGRAM [ARGUMENT...]
//
// Starts PROGRAM and prints the milliseconds until its first top-level window is mapped. With
// --click it then waits for the window to be painted, clicks at X,Y inside it and prints, on the
// same line, the milliseconds from the press to the program's end; without, it ends the program.
// Run it on a display without a window manager, so that the program maps its window itself.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

double now()
{
    timespec t {};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

int usage()
{
    std::fprintf(stderr, "usage: maptimer [--click X Y] PROGRAM [ARGUMENT...]\n");
    return 2;
}

} // namespace

int main(int argc, char *argv[])
{
    int first = 1;
    bool click = false;
    int clickX = 0;
    int clickY = 0;
    if (argc > 4 && std::strcmp(argv[1], "--click") == 0) {
        click = true;
        clickX = std::atoi(argv[2]);
        clickY = std::atoi(argv[3]);
        first = 4;
    }
    if (first >= argc)
        return usage();

    Display *display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "maptimer: cannot open the display\n");
        return 1;
    }
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);

    const double started = now();
    pid_t child = 0;
    if (posix_spawn(&child, argv[first], nullptr, nullptr, argv + first, environ) != 0) {
        std::fprintf(stderr, "maptimer: cannot start %s\n", argv[first]);
        return 1;
    }

    Window window = 0;
    while (!window) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify && !event.xmap.override_redirect)
            window = event.xmap.window;
    }
    const double mapped = now();
    std::printf("%.3f", mapped - started);

    if (click) {
        // Qt paints after the map; a press before that would find no button to press.
        usleep(300 * 1000);
        int rootX = 0;
        int rootY = 0;
        Window inner = 0;
        XTranslateCoordinates(display, window, root, clickX, clickY, &rootX, &rootY, &inner);
        XTestFakeMotionEvent(display, -1, rootX, rootY, CurrentTime);
        XSync(display, False);
        const double pressed = now();
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        XFlush(display);
        int status = 0;
        while (waitpid(child, &status, WNOHANG) == 0) {
            if (now() - pressed > 10000) {
                std::fprintf(stderr, "maptimer: the click did not end the program\n");
                kill(child, SIGKILL);
                waitpid(child, &status, 0);
                return 1;
            }
            usleep(100);
        }
        std::printf(" %.3f", now() - pressed);
    } else {
        kill(child, SIGTERM);
        int status = 0;
        waitpid(child, &status, 0);
    }
    std::printf("\n");
    XCloseDisplay(display);
    return 0;
}
