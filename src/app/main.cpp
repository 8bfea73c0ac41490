#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget w;
    w.resize(1100, 658);
    w.setWindowTitle("HalvionPlayer");
    w.show();
    return app.exec();
}
