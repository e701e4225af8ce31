// The least a Qt program can do to put the box art on screen: the yardstick for the settings
// window's start-up. With --with-text it also shows one push button, so that the cost of the
// first text on screen (loading the fonts) can be told apart from the rest.
#include <QApplication>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    auto *layout = new QVBoxLayout(&window);
    auto *picture = new QLabel;
    picture->setPixmap(QPixmap(QStringLiteral(":/boxart.jpg")));
    layout->addWidget(picture);
    if (app.arguments().contains(QStringLiteral("--with-text")))
        layout->addWidget(new QPushButton(QStringLiteral("Save and Close")));
    window.show();
    return app.exec();
}
