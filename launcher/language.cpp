/*
 * Holds the launcher's fixed table of twelve languages and turns a key from the installation
 * record into the game's code by checking each row in turn.
 */
#include "language.h"

const std::array<Language, 12> &Language::all()
{
    // A function-local static, built once on first call, so every caller gets a reference to the
    // same array.
    static const std::array<Language, 12> languages = {{
        {"ENGLISH_SUBTITLED", "English with subtitles", "EsubsClicked()", "ENG"},
        {"ENGLISH", "English", "EnosubsClicked()", "AMR"},
        {"FRENCH_SUBTITLED", "French with subtitles", "FsubsClicked()", "FRS"},
        {"FRENCH", "French", "FnosubsClicked()", "FRA"},
        {"ITALIAN_SUBTITLED", "Italian with subtitles", "IsubsClicked()", "ITS"},
        {"ITALIAN", "Italian", "InosubsClicked()", "ITA"},
        {"GERMAN_SUBTITLED", "German with subtitles", "GsubsClicked()", "GRS"},
        {"GERMAN", "German", "GnosubsClicked()", "GER"},
        // Spanish and Portuguese have no voice or subtitle files of their own: the game plays
        // them with the English ones.
        {"SPANISH_SUBTITLED", "Spanish with English subtitles", "SsubsClicked()", "ENG"},
        {"SPANISH", "Spanish", "SnosubsClicked()", "AMR"},
        {"PORTUGUESE_SUBTITLED", "Portuguese with English subtitles", "BrsubsClicked()", "ENG"},
        {"PORTUGUESE", "Portuguese", "BrnosubsClicked()", "AMR"},
    }};
    return languages;
}

QString Language::codeFor(const QString &key)
{
    // For example, "SPANISH" matches row 9 and yields "AMR", the same code that "ENGLISH" gets.
    for (const Language &language : all()) {
        if (key == QLatin1String(language.key))
            return QLatin1String(language.code);
    }
    return QString();
}
