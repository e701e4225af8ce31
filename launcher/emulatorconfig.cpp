#include "emulatorconfig.h"

void EmulatorConfig::rewrite(const QString &installationFolder, const QString &languageCode)
{
    Q_UNUSED(installationFolder)
    Q_UNUSED(languageCode)
}
