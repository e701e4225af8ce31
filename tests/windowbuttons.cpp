/*
 * Finds MainMenu's buttons by their text and clicks them as a user would. find searches radio
 * buttons first, including those shown as top-level windows, and then push buttons. click aims at
 * a radio button's indicator.
 */
#include "windowbuttons.h"

#include "mainmenu.h"

#include <QApplication>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QTest>

namespace WindowButtons {

QList<QRadioButton *> radioButtons(const MainMenu &window)
{
    QList<QRadioButton *> buttons = window.findChildren<QRadioButton *>();
    // Radio buttons without a parent are top-level widgets rather than children of the window, so
    // findChildren alone would miss them.
    const QWidgetList topLevels = QApplication::topLevelWidgets();
    for (QWidget *widget : topLevels) {
        if (auto *button = qobject_cast<QRadioButton *>(widget))
            buttons << button;
    }
    return buttons;
}

QAbstractButton *find(const MainMenu &window, const QString &text)
{
    QList<QAbstractButton *> buttons;
    for (QRadioButton *button : radioButtons(window))
        buttons << button;
    for (QPushButton *button : window.findChildren<QPushButton *>())
        buttons << button;
    for (QAbstractButton *button : qAsConst(buttons)) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

void click(QAbstractButton *button)
{
    QPoint position;
    // Other buttons keep the null point, which QTest::mouseClick takes as the centre of the
    // widget.
    if (qobject_cast<QRadioButton *>(button)) {
        QStyleOptionButton option;
        option.initFrom(button);
        position = button->style()
                       ->subElementRect(QStyle::SE_RadioButtonIndicator, &option, button)
                       .center();
    }
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, position);
}

} // namespace WindowButtons
