// The start-up yardstick: the smallest Qt Widgets program that shows a
// window, built with the same compiler and flags as the application.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLabel label(QStringLiteral("Hello, world"));
    label.resize(400, 300);
    label.show();
    return app.exec();
}
