// Shows the warning box that the given title and text make, the way the settings program shows
// its own, so that a test can hold the two side by side on the same display.
#include <QApplication>
#include <QMessageBox>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc != 3)
        return 2;
    QMessageBox::warning(nullptr, QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]),
                         QMessageBox::Ok, QMessageBox::NoButton);
    return 0;
}
