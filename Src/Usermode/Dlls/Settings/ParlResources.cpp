/*
 * Supplies the module's strings as a static table; callers get its address and must not free it.
 */
#include "Parl.h"

namespace {
const StringResource kStrings[] = {
    {111, "Language Translation File (.unc,.asc) not found."},
    {112, "Sprachdatei (.unc,.asc) nicht gefunden."},
    {113, "Fichier de traduction (.unc,.asc) introuvable."},
};
const StringTable kTable = {kStrings, sizeof kStrings / sizeof kStrings[0]};
}  // namespace

extern "C" const StringTable* LumoModuleResources() { return &kTable; }
