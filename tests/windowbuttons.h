#ifndef WINDOWBUTTONS_H
#define WINDOWBUTTONS_H

#include <QList>
#include <QString>

QT_BEGIN_NAMESPACE
class QAbstractButton;
class QRadioButton;
QT_END_NAMESPACE
class MainMenu;

// Finding and pressing the settings window's buttons as a player would.
namespace WindowButtons {

// Every language radio button: those placed in the window and those left on their own.
QList<QRadioButton *> radioButtons(const MainMenu &window);
// The radio button or push button with that text, wherever it is; null when there is none.
QAbstractButton *find(const MainMenu &window, const QString &text);
// A left click where the button reacts: a radio button takes clicks on its indicator and
// label only, not on the whole width of its row.
void click(QAbstractButton *button);

} // namespace WindowButtons

#endif // WINDOWBUTTONS_H
