#include <QIcon>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "Application.h"
#include "Unit1.h"
#include "front_end.h"

int main(int argc, char** argv) {
#ifdef __linux__
    // Without a display Qt would abort with a terse message of its own.
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") &&
        !std::getenv("QT_QPA_PLATFORM")) {
        std::fputs(
            "brimtick: no display to open the window on. Start it from a desktop session, or\n"
            "run it in a virtual one: xvfb-run ./brimtick\n",
            stderr);
        return 1;
    }
#endif
    brimtick::RemoveTemporaryFilesOnSignals();
    TApplication app(argc, argv);
    QIcon icon;
    for (int size : {16, 24, 32, 48}) icon.addFile(QString(":/icons/brimtick-%1.png").arg(size));
    app.setWindowIcon(icon);
    // The one window, owned here. One that cannot be built has been
    // reported: there is nothing to run.
    const auto Form1 = TForm1::Create();
    if (!Form1) return 1;
    Form1->show();
    return app.exec();
}
