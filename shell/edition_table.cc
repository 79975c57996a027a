/*
 * Holds the constant rows that tie each edition to its package and program names; new rows belong
 * before the null one.
 */
#include "shell/edition_table.h"

const Edition EditionTable[] = {
    {"Korvane A", "upda.dat", "KorvaneA.exe", "KORVANEA.EXE"},
    {"Korvane B", "updb.dat", "KorvaneB.exe", "KORVANEB.EXE"},
    {"Korvane C", "updc.dat", "KorvaneC.exe", "KORVANEC.EXE"},
    {"Korvane D", "updd.dat", "KorvaneD.exe", "KORVANED.EXE"},
    {"Korvane E", "upde.dat", "KorvaneE.exe", "KORVANEE.EXE"},
    {nullptr, nullptr, nullptr, nullptr},
};
