// The baseline for the start-up benchmark: the least a Qt Widgets program
// does to show a window of the same size.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle("Bare");
    window.setFixedSize(511, 111);
    window.show();
    return app.exec();
}
