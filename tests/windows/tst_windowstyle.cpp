#include "mainmenu.h"
#include "testregistry.h"

#include <QtTest>

#include <qt_windows.h>

using TestRegistry::View;

// The settings window as Windows itself has it, read from its window handle: a title bar with
// the close button alone, and a size the player cannot change.
class TestWindowStyle : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void closeButtonOnly();
    void fixedSize();

private:
    static LONG_PTR style(const QWidget &window);
};

void TestWindowStyle::initTestCase()
{
    QVERIFY(TestRegistry::setValue(View::Bits32, QStringLiteral("LANGUAGE"),
                                   QStringLiteral("ENGLISH")));
}

LONG_PTR TestWindowStyle::style(const QWidget &window)
{
    return GetWindowLongPtrW(reinterpret_cast<HWND>(window.winId()), GWL_STYLE);
}

void TestWindowStyle::closeButtonOnly()
{
    MainMenu window;
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const LONG_PTR bits = style(window);
    QVERIFY2((bits & WS_CAPTION) == WS_CAPTION, "no title bar");
    QVERIFY2(bits & WS_SYSMENU, "no close button");
    QVERIFY2(!(bits & WS_MINIMIZEBOX), "a minimise button");
    QVERIFY2(!(bits & WS_MAXIMIZEBOX), "a maximise button");
}

void TestWindowStyle::fixedSize()
{
    MainMenu window;
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const auto hwnd = reinterpret_cast<HWND>(window.winId());
    // The frame may keep its sizing border: Windows asks the window for its size limits before
    // any resize, and they allow no size but the one it has.
    MINMAXINFO limits {};
    limits.ptMaxTrackSize = {100000, 100000};
    SendMessageW(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
    RECT frame {};
    QVERIFY(GetWindowRect(hwnd, &frame));
    const QSize size(frame.right - frame.left, frame.bottom - frame.top);
    QCOMPARE(QSize(limits.ptMinTrackSize.x, limits.ptMinTrackSize.y), size);
    QCOMPARE(QSize(limits.ptMaxTrackSize.x, limits.ptMaxTrackSize.y), size);
}

QTEST_MAIN(TestWindowStyle)
#include "tst_windowstyle.moc"
