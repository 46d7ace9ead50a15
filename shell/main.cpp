// Tarvel: a desktop document store.
#include "shell/Resource.h"
#include "shell/TarvelGUIApp.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(ApplicationName());
    return theApp.Run();
}
