#include "mainmenu.h"

#include "emulatorconfig.h"
#include "installationrecord.h"
#include "language.h"

#include <QDir>
#include <QLabel>
#include <QMetaMethod>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

QMetaMethod clickedSignal()
{
    const QMetaObject &button = QAbstractButton::staticMetaObject;
    return button.method(button.indexOfSignal("clicked()"));
}

} // namespace

MainMenu::MainMenu() : QWidget(nullptr)
{
    const auto &languages = Language::all();

    // Nothing gets a parent yet: only what the layout takes in below becomes part of the window.
    for (size_t row = 0; row < languages.size(); ++row)
        m_radioButtons[row] = new QRadioButton(QString::fromLatin1(languages[row].label));
    auto *saveButton = new QPushButton(QStringLiteral("Save and Close"));
    auto *picture = new QLabel;
    picture->setPixmap(QPixmap(QStringLiteral(":/boxart.jpg")));

    {
        const InstallationRecord record;
        m_currentLanguage = record.language();
    }
    InstallationRecord::requireInstallation(m_currentLanguage);

    // A record with an empty language shows the English pair with "English" switched on, yet
    // selects nothing until the player clicks.
    const QString shownKey
        = m_currentLanguage.isEmpty() ? QStringLiteral("ENGLISH") : m_currentLanguage;
    int shownRow = -1;
    for (size_t row = 0; row < languages.size(); ++row) {
        if (shownKey == QLatin1String(languages[row].key))
            shownRow = int(row);
    }
    if (shownRow >= 0)
        m_radioButtons[shownRow]->setChecked(true);
    m_selectedLanguage = m_currentLanguage;

    const QMetaMethod clicked = clickedSignal();
    const QMetaObject *window = metaObject();
    for (size_t row = 0; row < languages.size(); ++row) {
        connect(m_radioButtons[row], clicked, this,
                window->method(window->indexOfSlot(languages[row].slot)));
    }
    connect(saveButton, clicked, this, window->method(window->indexOfSlot("CloseClicked()")));

    auto *buttonsLayout = new QVBoxLayout;
    if (shownRow >= 0) {
        const int subtitledRow = shownRow - shownRow % 2;
        buttonsLayout->addWidget(m_radioButtons[subtitledRow + 1]);
        buttonsLayout->addWidget(m_radioButtons[subtitledRow]);
    }
    auto *middleLayout = new QVBoxLayout;
    middleLayout->addWidget(picture);
    middleLayout->addLayout(buttonsLayout);
    auto *mainLayout = new QVBoxLayout;
    mainLayout->addLayout(middleLayout);
    mainLayout->addWidget(saveButton);
    mainLayout->setSizeConstraint(QLayout::SetFixedSize);

    // The title bar keeps its close button alone. On Windows the frame keeps its sizing border;
    // the fixed-size layout holds the size there through the window's size limits.
    setWindowFlags(Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("Quillmarsh Settings"));
    setLayout(mainLayout);
    setVisible(true);
}

MainMenu::~MainMenu()
{
    // The buttons of the other languages never joined the window, so nothing else frees them.
    for (QRadioButton *button : m_radioButtons) {
        if (!button->parent())
            delete button;
    }
}

void MainMenu::EsubsClicked()
{
    m_selectedLanguage = QStringLiteral("ENGLISH_SUBTITLED");
}

void MainMenu::EnosubsClicked()
{
    m_selectedLanguage = QStringLiteral("ENGLISH");
}

void MainMenu::FsubsClicked()
{
    m_selectedLanguage = QStringLiteral("FRENCH_SUBTITLED");
}

void MainMenu::FnosubsClicked()
{
    m_selectedLanguage = QStringLiteral("FRENCH");
}

void MainMenu::IsubsClicked()
{
    m_selectedLanguage = QStringLiteral("ITALIAN_SUBTITLED");
}

void MainMenu::InosubsClicked()
{
    m_selectedLanguage = QStringLiteral("ITALIAN");
}

void MainMenu::GsubsClicked()
{
    m_selectedLanguage = QStringLiteral("GERMAN_SUBTITLED");
}

void MainMenu::GnosubsClicked()
{
    m_selectedLanguage = QStringLiteral("GERMAN");
}

void MainMenu::SsubsClicked()
{
    m_selectedLanguage = QStringLiteral("SPANISH_SUBTITLED");
}

void MainMenu::SnosubsClicked()
{
    m_selectedLanguage = QStringLiteral("SPANISH");
}

void MainMenu::BrsubsClicked()
{
    m_selectedLanguage = QStringLiteral("PORTUGUESE_SUBTITLED");
}

void MainMenu::BrnosubsClicked()
{
    m_selectedLanguage = QStringLiteral("PORTUGUESE");
}

void MainMenu::LaunchClicked()
{
    SetLanguage();

    const InstallationRecord record;
    const QString launchCommand = record.value(QStringLiteral("LAUNCHCOMMAND"));
    const QString installationFolder = record.value(QStringLiteral("PATH"));
    // The game finds its files relative to its folder; the started process inherits it.
    QDir::setCurrent(installationFolder);
    // Quoted whole, a command without quotes of its own is one program name, blanks and all.
    // No shell ever sees it.
    const QStringList words
        = QProcess::splitCommand(QLatin1Char('"') + launchCommand + QLatin1Char('"'));
    if (!words.isEmpty())
        QProcess::startDetached(words.first(), words.mid(1));
    close();
}

void MainMenu::CloseClicked()
{
    SetLanguage();
    close();
}

void MainMenu::SetLanguage()
{
    setRadioButtonsEnabled(false);
    InstallationRecord record;
    const QString installationFolder = record.value(QStringLiteral("PATH"));
    const QString languageCode = Language::codeFor(m_selectedLanguage);
    // Every save takes the configuration's lock, then the record's, and keeps both until it has
    // written both files: another copy of this window saving the same installation finishes
    // before this one starts, so the configuration and the record tell the same language. A save
    // that holds a lock is never interrupted, however long it takes; while it keeps one for more
    // than a few seconds, this save writes neither file.
    EmulatorConfig config(installationFolder);
    if (config.lock() && record.lock()) {
        config.rewrite(languageCode);
        record.setLanguage(m_selectedLanguage);
    }
    m_currentLanguage = m_selectedLanguage;
    setRadioButtonsEnabled(true);
}

void MainMenu::setRadioButtonsEnabled(bool enabled)
{
    for (QRadioButton *button : m_radioButtons)
        button->setEnabled(enabled);
}
