// The yardstick for start-up time and memory: a bare Qt Widgets window of the
// main window's size, position, size limits and caption, with nothing on it.

#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Orvandel"));
    window.setMaximumSize(343, 199);
    window.resize(343, 199);
    window.move(536, 219);
    window.show();
    return app.exec();
}
