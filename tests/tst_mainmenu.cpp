/*
 * Drives the MainMenu language window through its widgets and its Qt meta-object. Each case first
 * writes a stored language into a fresh Installation and only then builds the window, because the
 * window reads that record while it is being built and shows itself without a show() call. The
 * cases then check which radio button pair is visible and which button is checked, what
 * SetLanguage writes back to the record's "LANGUAGE", the slot table moc generated, and the
 * window's flags and fixed size. Buttons are found through WindowButtons by label, and cleanup
 * checks after every case that no top-level widget outlives its window.
 */
#include "installation.h"
#include "mainmenu.h"
#include "windowbuttons.h"

#include <QtTest>

#include <QPushButton>
#include <QRadioButton>

#include <algorithm>

namespace {

// Twelve labels, a plain and a subtitled one for each of six languages. everyButtonHasItsLabel
// sorts both sides before comparing, so the order here does not matter, but duplicates or extras
// would.
const QStringList allLabels = {
    "English with subtitles",
    "English",
    "French with subtitles",
    "French",
    "Italian with subtitles",
    "Italian",
    "German with subtitles",
    "German",
    "Spanish with English subtitles",
    "Spanish",
    "Portuguese with English subtitles",
    "Portuguese",
};

// Order matters here, unlike allLabels: slot i must sit at methodOffset() + i, so this list
// follows MainMenu's slot declarations, and its 15 entries match the "+ 15" method count.
const QStringList allSlots = {
    "EsubsClicked()",  "EnosubsClicked()", "FsubsClicked()",  "FnosubsClicked()",
    "IsubsClicked()",  "InosubsClicked()", "GsubsClicked()",  "GnosubsClicked()",
    "SsubsClicked()",  "SnosubsClicked()", "BrsubsClicked()", "BrnosubsClicked()",
    "LaunchClicked()", "CloseClicked()",   "SetLanguage()",
};

// Yields null when no widget carries that label or when the match is not a radio button, because
// qobject_cast returns null in both cases; callers check with QVERIFY before clicking.
QRadioButton *radioButton(const MainMenu &window, const QString &label)
{
    return qobject_cast<QRadioButton *>(WindowButtons::find(window, label));
}

// The labels of the radio buttons on screen, top to bottom.
QStringList shownLabels(const MainMenu &window)
{
    // Hidden buttons are dropped; isVisible() is also false for a child whose window is hidden.
    QList<QRadioButton *> shown;
    for (QRadioButton *button : WindowButtons::radioButtons(window)) {
        if (button->isVisible())
            shown << button;
    }
    // Sorts by each button's top edge in window coordinates, so the result is the on-screen order,
    // e.g. {"German", "German with subtitles"} for a German record.
    std::sort(shown.begin(), shown.end(), [&](QRadioButton *a, QRadioButton *b) {
        return a->mapTo(&window, QPoint()).y() < b->mapTo(&window, QPoint()).y();
    });
    QStringList labels;
    for (QRadioButton *button : shown)
        labels << button->text();
    return labels;
}

// Scans hidden buttons too, so a checked button outside the shown pair would still show up here.
QStringList checkedLabels(const MainMenu &window)
{
    QStringList labels;
    for (QRadioButton *button : WindowButtons::radioButtons(window)) {
        if (button->isChecked())
            labels << button->text();
    }
    return labels;
}

// Catches any parentless widget the window creates and shows as its own top-level window.
QWidgetList visibleTopLevels()
{
    QWidgetList visible;
    const QWidgetList topLevels = QApplication::topLevelWidgets();
    for (QWidget *widget : topLevels) {
        if (widget->isVisible())
            visible << widget;
    }
    return visible;
}

// What the window would save: its selected language lands in the record's "LANGUAGE".
QString savedLanguage(MainMenu &window, const Installation &installation)
{
    // Runs the slot directly, since the window lives on this thread, and reads back what it wrote;
    // the result of invokeMethod is not checked here.
    QMetaObject::invokeMethod(&window, "SetLanguage");
    return installation.recordValue("LANGUAGE");
}

} // namespace

class TestMainMenu : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void construction_data();
    void construction();
    void everyButtonHasItsLabel();
    void clicks_data();
    void clicks();

    void metaObjectHoldsTheSlotTable();
    void metacast_data();
    void metacast();
    void slotsReachedBySignatureAndByIndex();

    void windowIsFixedWithCloseButtonOnly();
    void escapeDoesNotClose();
    void closingSavesNothing();
    void unplacedButtonsNeverShow();
};

void TestMainMenu::cleanup()
{
    // Every window was destroyed at the end of its case; so must its unplaced buttons be.
    QCOMPARE(QApplication::topLevelWidgets().size(), 0);
}

// The columns are the record's stored key, the label checked right after construction (empty means
// none), the pair shown top to bottom, and what SetLanguage then saves. An empty record shows
// English checked but saves an empty key until a button is clicked; lower case is saved
// upper-cased; a key with a blank or a misspelling shows and checks nothing and is saved back
// unchanged.
void TestMainMenu::construction_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("checked");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("selected");

    const QStringList english = {"English", "English with subtitles"};
    const QStringList french = {"French", "French with subtitles"};
    const QStringList italian = {"Italian", "Italian with subtitles"};
    const QStringList german = {"German", "German with subtitles"};
    const QStringList spanish = {"Spanish", "Spanish with English subtitles"};
    const QStringList portuguese = {"Portuguese", "Portuguese with English subtitles"};

    QTest::newRow("ENGLISH") << "ENGLISH"
                             << "English" << english << "ENGLISH";
    QTest::newRow("ENGLISH_SUBTITLED")
        << "ENGLISH_SUBTITLED"
        << "English with subtitles" << english << "ENGLISH_SUBTITLED";
    QTest::newRow("empty") << ""
                           << "English" << english << "";
    QTest::newRow("FRENCH") << "FRENCH"
                            << "French" << french << "FRENCH";
    QTest::newRow("FRENCH_SUBTITLED") << "FRENCH_SUBTITLED"
                                      << "French with subtitles" << french << "FRENCH_SUBTITLED";
    QTest::newRow("ITALIAN") << "ITALIAN"
                             << "Italian" << italian << "ITALIAN";
    QTest::newRow("ITALIAN_SUBTITLED")
        << "ITALIAN_SUBTITLED"
        << "Italian with subtitles" << italian << "ITALIAN_SUBTITLED";
    QTest::newRow("GERMAN") << "GERMAN"
                            << "German" << german << "GERMAN";
    QTest::newRow("GERMAN_SUBTITLED") << "GERMAN_SUBTITLED"
                                      << "German with subtitles" << german << "GERMAN_SUBTITLED";
    QTest::newRow("SPANISH") << "SPANISH"
                             << "Spanish" << spanish << "SPANISH";
    QTest::newRow("SPANISH_SUBTITLED")
        << "SPANISH_SUBTITLED"
        << "Spanish with English subtitles" << spanish << "SPANISH_SUBTITLED";
    QTest::newRow("PORTUGUESE") << "PORTUGUESE"
                                << "Portuguese" << portuguese << "PORTUGUESE";
    QTest::newRow("PORTUGUESE_SUBTITLED")
        << "PORTUGUESE_SUBTITLED"
        << "Portuguese with English subtitles" << portuguese << "PORTUGUESE_SUBTITLED";
    QTest::newRow("lower case from the record")
        << "english_subtitled"
        << "English with subtitles" << english << "ENGLISH_SUBTITLED";
    QTest::newRow("key with a blank") << "FRENCH "
                                      << "" << QStringList() << "FRENCH ";
    QTest::newRow("misspelt key") << "ENGLSH"
                                  << "" << QStringList() << "ENGLSH";
}

void TestMainMenu::construction()
{
    QFETCH(QString, stored);
    QFETCH(QString, checked);
    QFETCH(QStringList, shown);
    QFETCH(QString, selected);

    Installation installation;
    installation.install(stored);
    MainMenu window;

    QVERIFY(window.isVisible());
    // An empty "checked" column stands for no checked button at all, not for a button with an
    // empty label.
    QCOMPARE(checkedLabels(window), checked.isEmpty() ? QStringList() : QStringList {checked});
    QCOMPARE(shownLabels(window), shown);
    // The window must be the only visible top-level, so no button may be shown as a window of its
    // own.
    QCOMPARE(visibleTopLevels(), QWidgetList {&window});
    QCOMPARE(savedLanguage(window, installation), selected);
}

// Counts hidden buttons as well, so all twelve must exist whatever language is stored.
void TestMainMenu::everyButtonHasItsLabel()
{
    Installation installation;
    installation.install("GERMAN");
    MainMenu window;

    QStringList labels;
    for (QRadioButton *button : WindowButtons::radioButtons(window))
        labels << button->text();
    labels.sort();
    QStringList expected = allLabels;
    expected.sort();
    QCOMPARE(labels, expected);
}

// Every click must leave exactly the clicked label checked, and the last click decides what is
// saved, including a click on a button that is already checked.
void TestMainMenu::clicks_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<QString>("selected");

    QTest::newRow("other button of the pair")
        << "ENGLISH" << QStringList {"English with subtitles"} << "ENGLISH_SUBTITLED";
    QTest::newRow("already checked button") << "FRENCH" << QStringList {"French"} << "FRENCH";
    QTest::newRow("several clicks, last one counts")
        << "GERMAN" << QStringList {"German with subtitles", "German", "German with subtitles"}
        << "GERMAN_SUBTITLED";
    QTest::newRow("empty record, English clicked") << "" << QStringList {"English"} << "ENGLISH";
    QTest::newRow("Portuguese with English subtitles")
        << "PORTUGUESE" << QStringList {"Portuguese with English subtitles"}
        << "PORTUGUESE_SUBTITLED";
    QTest::newRow("Spanish back and forth")
        << "SPANISH_SUBTITLED"
        << QStringList {"Spanish", "Spanish with English subtitles", "Spanish"} << "SPANISH";
}

void TestMainMenu::clicks()
{
    QFETCH(QString, stored);
    QFETCH(QStringList, clicks);
    QFETCH(QString, selected);

    Installation installation;
    installation.install(stored);
    MainMenu window;
    // Waits until the window is on screen before any click is sent to it.
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    for (const QString &label : clicks) {
        QRadioButton *button = radioButton(window, label);
        QVERIFY(button);
        WindowButtons::click(button);
        // Compared across all twelve buttons, so the buttons of different pairs act as one
        // exclusive group.
        QCOMPARE(checkedLabels(window), QStringList {label});
    }
    QCOMPARE(savedLanguage(window, installation), selected);
}

// MainMenu must derive directly from QWidget and add only the fifteen slots: no properties, enums,
// class info or invokable constructors.
void TestMainMenu::metaObjectHoldsTheSlotTable()
{
    const QMetaObject &base = QWidget::staticMetaObject;
    const QMetaObject &window = MainMenu::staticMetaObject;

    QCOMPARE(window.className(), "MainMenu");
    QCOMPARE(window.superClass(), &base);
    QCOMPARE(window.methodCount(), base.methodCount() + 15);
    QCOMPARE(window.propertyCount(), base.propertyCount());
    QCOMPARE(window.enumeratorCount(), base.enumeratorCount());
    QCOMPARE(window.classInfoCount(), base.classInfoCount());
    QCOMPARE(window.constructorCount(), 0);

    for (int slot = 0; slot < allSlots.size(); ++slot) {
        const QByteArray signature = allSlots.at(slot).toLatin1();
        const int index = window.indexOfSlot(signature);
        // Holds only if the slots are declared in the same order as allSlots.
        QCOMPARE(index, window.methodOffset() + slot);
        const QMetaMethod method = window.method(index);
        QCOMPARE(method.methodType(), QMetaMethod::Slot);
        QCOMPARE(method.access(), QMetaMethod::Public);
        QCOMPARE(method.parameterCount(), 0);
        // The return type is compared as a metatype id, hence the int() conversion.
        QCOMPARE(method.returnType(), int(QMetaType::Void));
    }
}

// qt_metacast must match the exact class name, case and length included, fall through to QWidget
// and QObject, and give null for a null name.
void TestMainMenu::metacast_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("isWindow");

    QTest::newRow("MainMenu") << QByteArray("MainMenu") << true;
    QTest::newRow("QWidget") << QByteArray("QWidget") << true;
    QTest::newRow("QObject") << QByteArray("QObject") << true;
    QTest::newRow("null") << QByteArray() << false;
    QTest::newRow("other case") << QByteArray("mainmenu") << false;
    QTest::newRow("longer name") << QByteArray("MainMenuX") << false;
}

void TestMainMenu::metacast()
{
    QFETCH(QByteArray, name);
    QFETCH(bool, isWindow);

    Installation installation;
    installation.install("ENGLISH");
    MainMenu window;

    // The null row passes a real null pointer rather than constData() of an empty byte array.
    void *cast = window.qt_metacast(name.isNull() ? nullptr : name.constData());
    QCOMPARE(cast, isWindow ? static_cast<void *>(&window) : nullptr);
}

// The same slots are reached by name through invokeMethod, by index through qt_metacall and
// through QMetaMethod::invoke.
void TestMainMenu::slotsReachedBySignatureAndByIndex()
{
    Installation installation;
    installation.install("ITALIAN");
    MainMenu window;

    QVERIFY(QMetaObject::invokeMethod(&window, "IsubsClicked"));
    QCOMPARE(savedLanguage(window, installation), QStringLiteral("ITALIAN_SUBTITLED"));

    const int inosubs = window.metaObject()->indexOfSlot("InosubsClicked()");
    window.qt_metacall(QMetaObject::InvokeMetaMethod, inosubs, nullptr);
    QCOMPARE(savedLanguage(window, installation), QStringLiteral("ITALIAN"));

    // Past the table nothing runs.
    const int past = window.metaObject()->methodCount();
    // An index one past the table must leave the selection alone; the check after the next invoke
    // still expects "ITALIAN".
    QVERIFY(window.qt_metacall(QMetaObject::InvokeMetaMethod, past, nullptr) >= 0);
    QVERIFY(window.metaObject()->method(inosubs).invoke(&window));
    QCOMPARE(savedLanguage(window, installation), QStringLiteral("ITALIAN"));
}

// CustomizeWindowHint limits the title bar to the hints named, here title and close only.
void TestMainMenu::windowIsFixedWithCloseButtonOnly()
{
    Installation installation;
    installation.install("FRENCH");
    MainMenu window;
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QCOMPARE(window.windowTitle(), QStringLiteral("Quillmarsh Settings"));
    const Qt::WindowFlags flags = window.windowFlags();
    QVERIFY(flags.testFlag(Qt::CustomizeWindowHint));
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowTitleHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(window.isWindow());

    // Equal minimum and maximum sizes fix the size, so the resize by 80 pixels each way must have
    // no effect.
    QCOMPARE(window.minimumSize(), window.maximumSize());
    const QSize size = window.size();
    QVERIFY(size.width() >= 171 && size.height() > 241);
    window.resize(size + QSize(80, 80));
    QCOMPARE(window.size(), size);
}

void TestMainMenu::escapeDoesNotClose()
{
    Installation installation;
    installation.install("ENGLISH");
    MainMenu window;
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // Escape is sent to the window and to a focused child, and neither may close it.
    QTest::keyClick(&window, Qt::Key_Escape);
    QTest::keyClick(radioButton(window, "English"), Qt::Key_Escape);
    QVERIFY(window.isVisible());
}

// Closing after a click must leave the record and the configuration file byte for byte as they
// were.
void TestMainMenu::closingSavesNothing()
{
    Installation installation;
    installation.install("ENGLISH");
    const QByteArray config = "[autoexec]\nMORVA AMR -x\nexit\n";
    QVERIFY(Installation::writeFile(installation.configFile(), config));
    const QByteArray record = installation.record();

    MainMenu window;
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    WindowButtons::click(radioButton(window, "English with subtitles"));
    // close() returning true means the close event was accepted.
    QVERIFY(window.close());

    QVERIFY(!window.isVisible());
    QCOMPARE(installation.record(), record);
    QCOMPARE(Installation::readFile(installation.configFile()), config);
}

// Two saves in a row must show no extra top-level window, keep the German pair on screen and leave
// every button enabled.
void TestMainMenu::unplacedButtonsNeverShow()
{
    Installation installation;
    installation.install("GERMAN");
    MainMenu window;
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QMetaObject::invokeMethod(&window, "SetLanguage");
    QMetaObject::invokeMethod(&window, "SetLanguage");
    QCOMPARE(visibleTopLevels(), QWidgetList {&window});
    QCOMPARE(shownLabels(window), QStringList({"German", "German with subtitles"}));
    for (QRadioButton *button : WindowButtons::radioButtons(window))
        QVERIFY(button->isEnabled());
}

// Runs each private slot in declaration order, feeding it the rows of its _data slot, with cleanup
// after each one.
QTEST_MAIN(TestMainMenu)
#include "tst_mainmenu.moc"
