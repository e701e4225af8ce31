/*
 * Joins the two configuration file names to the folder and hands the text rewrite to
 * FileReplacement, which supplies the old content and the scratch file.
 */
#include "emulatorconfig.h"

#include "configtext.h"

EmulatorConfig::EmulatorConfig(const QString &installationFolder)
    : m_file(installationFolder + QStringLiteral("dosboxQuillmarsh_single.conf"),
             installationFolder + QStringLiteral("dosboxQuillmarsh_temp.conf"))
{
}

bool EmulatorConfig::rewrite(const QString &languageCode)
{
    // replace() calls the lambda before returning, so capturing the code by reference is enough.
    return m_file.replace([&languageCode](QIODevice &input, QIODevice &output) {
        return ConfigText::rewrite(input, output, languageCode);
    });
}
