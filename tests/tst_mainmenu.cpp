#include "mainmenu.h"

#include <QtTest>

class TestMainMenu : public QObject
{
    Q_OBJECT

private slots:
    void placeholder() { QVERIFY(true); }
};

QTEST_MAIN(TestMainMenu)
#include "tst_mainmenu.moc"
