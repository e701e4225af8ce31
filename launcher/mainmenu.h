#ifndef MAINMENU_H
#define MAINMENU_H

#include <QString>
#include <QWidget>

#include <array>

QT_BEGIN_NAMESPACE
class QRadioButton;
QT_END_NAMESPACE

// The game's settings window: the box art, the two radio buttons of the installed language
// and "Save and Close".
class MainMenu : public QWidget
{
    Q_OBJECT

public:
    MainMenu();
    ~MainMenu() override;

public slots:
    void EsubsClicked();
    void EnosubsClicked();
    void FsubsClicked();
    void FnosubsClicked();
    void IsubsClicked();
    void InosubsClicked();
    void GsubsClicked();
    void GnosubsClicked();
    void SsubsClicked();
    void SnosubsClicked();
    void BrsubsClicked();
    void BrnosubsClicked();
    void LaunchClicked();
    void CloseClicked();
    void SetLanguage();

private:
    void setRadioButtonsEnabled(bool enabled);

    QString m_currentLanguage;
    QString m_selectedLanguage;
    // In the order of Language::all(): each subtitled button before its button without.
    std::array<QRadioButton *, 12> m_radioButtons {};
};

#endif // MAINMENU_H
