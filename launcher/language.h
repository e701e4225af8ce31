#ifndef LANGUAGE_H
#define LANGUAGE_H

#include <QString>

#include <array>

// One row per language the game ships: the key stored in the installation record, the radio
// button's label, the window slot that selects it and the code the game's MORVA program takes.
struct Language
{
    const char *key;
    const char *label;
    const char *slot;
    const char *code;

    // Rows in the order of the window's radio buttons: each subtitled variant comes just before
    // its variant without subtitles, so rows 2n and 2n + 1 form one language's pair.
    static const std::array<Language, 12> &all();

    // The code for an exact, case-sensitive key; empty when the key is not one of ours.
    static QString codeFor(const QString &key);
};

#endif // LANGUAGE_H
