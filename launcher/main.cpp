/*
 * Builds the settings window, which shows itself, and runs events until the application quits.
 */
#include "mainmenu.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    MainMenu window;
    return app.exec();
}
