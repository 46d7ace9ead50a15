// tarvel_screenshot_driver <work folder> <start.png> <search.png> <query>
// Runs the program on a fresh store made by the intake in the work folder
// (config.xml and data/ there), saves the screen once the window is up and
// again after the query was entered in the search box, then ends the
// program by its own shut-down. For scripts/screenshot, under a display.
#include "foundation/CppSQLite3.h"
#include "foundation/DataDir.h"
#include "shell/app/MainFrame.h"
#include "shell/app/TarvelGUIApp.h"
#include "tests/views/IntakeStore.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QThread>

#include <cstdio>
#include <filesystem>

namespace {

void Settle(int ms) {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
}

bool SaveScreen(const char* path) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen || !screen->grabWindow(0).save(QString::fromLocal8Bit(path), "PNG")) {
        std::fprintf(stderr, "cannot save %s\n", path);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: tarvel_screenshot_driver <work folder> <start.png> <search.png> <query>\n");
        return 2;
    }
    const std::string work = argv[1];
    QApplication app(argc, argv);
    SetDataDirForTesting(work + "/data");
    try {
        IntakeStore store(work + "/files");
        MakeSearchSample(store);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    } catch (const CppSQLite3Exception& e) {
        std::fprintf(stderr, "%s\n", e.ErrorMessage());
        return 1;
    }
    std::filesystem::create_directories(work + "/tmp");

    CTarvelGUIApp gui;
    gui.SetConfigFolderForTesting(work);
    gui.SetTempFolderForTesting(work + "/tmp");
    if (!gui.InitInstance()) {
        gui.ExitInstance();
        return 1;
    }
    Settle(1500);
    bool ok = SaveScreen(argv[2]);

    QLineEdit* edit = gui.GetMainWnd()->GetSearchBox()->lineEdit();
    edit->setFocus();
    edit->setText(QString::fromLocal8Bit(argv[4]));
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(edit, &enter);
    Settle(1500);
    ok = SaveScreen(argv[3]) && ok;

    gui.DestroyMainWnd();
    return gui.ExitInstance(ok ? 0 : 1);
}
