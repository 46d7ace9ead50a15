// Tarvel: a desktop document store.
#include "foundation/HeapPolicy.h"
#include "shell/kit/Resource.h"
#include "shell/app/TarvelGUIApp.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>

namespace {
// Qt aborts when no platform can start; say what is missing instead.
bool HasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}
}  // namespace

int main(int argc, char** argv) {
    KeepLargeBuffersOffTheHeap();
    if (!HasDisplay()) {
        std::fprintf(stderr,
                     "Tarvel needs a display: neither DISPLAY nor WAYLAND_DISPLAY is set. "
                     "Start it from a desktop session, or under a virtual display: xvfb-run -a %s\n",
                     argv[0]);
        return 1;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(ApplicationName());
    return theApp.Run();
}
