// Runs one whole save as the settings window does when the player picks a language and
// presses the button, in a process of its own, so that a test can run several at once, slow
// one down with the fault shim or kill it midway. The record is the one $QUILLMARSH_REGISTRY_DIR
// names. Usage: save_once SLOT, the window's slot that picks the language (FsubsClicked, ...).

#include "mainmenu.h"

#include <QApplication>

int main(int argc, char **argv)
{
    // No display is needed, and none is waited for.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    if (argc != 2) {
        return 2;
    }
    MainMenu window;
    if (!QMetaObject::invokeMethod(&window, argv[1])
        || !QMetaObject::invokeMethod(&window, "SetLanguage")) {
        return 2;
    }
    return 0;
}
