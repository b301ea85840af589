// The baselines: a bare Qt 6 window of the picker's size, colour and title;
// with the argument "button" it also holds one labelled button, which brings
// in the font machinery any window with text pays for.
#include "firstpaint.h"

#include <QApplication>
#include <QPushButton>
#include <QWidget>

#include <cstring>
#include <memory>

int main(int argc, char *argv[]) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare Qt window"));
    window.setGeometry(353, 170, 449, 192);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, Qt::black);
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    std::unique_ptr<QPushButton> button;
    if (argc > 1 && std::strcmp(argv[1], "button") == 0)
        button = std::make_unique<QPushButton>(QStringLiteral("Quit"), &window);
    FirstPaintReporter reporter(&window);
    window.show();
    return app.exec();
}
