/*
 * Supplies the test's progress texts in three languages through one static table.
 */
#include "Spindra.h"
#include "User/Resources.h"

namespace {
// Each id is 102 or 103 plus a language base: 1000 + 103 = 1103. The single %u takes the test size
// in MB.
const StringResource kStrings[] = {
    {102, "Drive TEST: Writing %u MByte, press ESC to abort"},
    {103, "Drive TEST: Reading %u MByte, press ESC to abort"},
    {1102, "TEST: Schreibe %u MByte, ESC Taste zum Abbruch!"},
    {1103, "TEST: Lese %u MByte, ESC Taste zum Abbruch!"},
    {2102, "TEST: Ecriture de %u MO, appuyez sur ESC pour arr\xEAter!"},
    {2103, "TEST: Lecture de %u MO, appuyez sur ESC pour arr\xEAter!"},
};
const StringTable kTable = {kStrings, sizeof kStrings / sizeof kStrings[0]};
}  // namespace

extern "C" const StringTable* LumoModuleResources() { return &kTable; }
