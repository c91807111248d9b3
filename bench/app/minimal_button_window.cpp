// A second start-up baseline: the minimal window with one push button, which
// adds what any window with a captioned control pays (style and fonts).
#include <QApplication>
#include <QPushButton>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Baseline with a button"));
    window.resize(480, 340);
    auto* button = new QPushButton(QStringLiteral("buQuit"), &window);
    button->setGeometry(215, 8, 51, 25);
    window.show();
    return QApplication::exec();
}
