// tarvel_grab_screen <out.png>: saves the screen of $DISPLAY, for the
// screenshot script (no image tools needed beside Qt).
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tarvel_grab_screen <out.png>\n");
        return 2;
    }
    QGuiApplication app(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen || !screen->grabWindow(0).save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "tarvel_grab_screen: could not save %s\n", argv[1]);
        return 1;
    }
    return 0;
}
