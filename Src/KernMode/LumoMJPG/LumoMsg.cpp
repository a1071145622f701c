/*
 * Holds the texts for the driver's event-log codes and hands them to the error log. The constant
 * table pairs a code with an English, a German and a French wording, and the registration routine
 * flattens it into one entry per code and language before passing the list on in a single call
 * under the driver's event source. Nothing here changes the table, so a new message needs only its
 * code in the header and a row here.
 */
#include "LumoMsg.h"

#include <vector>

#include "Kernel/ErrorLog.h"

// Fills the three language fields of a row from one literal, for texts that are not translated. It
// expands to three initialisers, so it has to stand right after the code in the braces.
#define SAME_TEXT(t) t, t, t

// The number printed in a text is not always the low part of its code: LUMO_MSG_RESOURCE is
// 0xC0070004 but prints 0x0003, while from LUMO_MSG_BRIDGE_INIT on both agree (0xC007000E prints
// 0x000E). Search by the code constant, not by the printed number.
const LumoMessage g_LumoMessages[] = {
    {LUMO_MSG_DEVICE_NOT_FOUND, u"device not found - 0x0001.\r\n", u"Die Hardware wurde nicht gefunden - 0x0001.\r\n",
     u"Le matériel n'a pas été trouvé - 0x0001.\r\n"},
    {LUMO_MSG_NO_MEMORY, u"memory allocation failed - 0x0002a.\r\n",
     u"Der vorhandene Speicher reicht nicht aus - 0x0002a.\r\n", u"Le mémoire disponible ne suffit pas - 0x0002a.\r\n"},
    {LUMO_MSG_NO_MEMORY_B, u"memory allocation failed - 0x0002b.\r\n",
     u"Der vorhandene Speicher reicht nicht aus - 0x0002b.\r\n", u"Le mémoire disponible ne suffit pas - 0x0002b.\r\n"},
    {LUMO_MSG_RESOURCE, u"resource allocation failed - 0x0003.\r\n",
     u"Die angeforderte Systemresource konnte nicht reserviert werden - 0x0003.\r\n",
     u"La ressource de système commandée ne pouvait pas être réservée - 0x0003.\r\n"},
    {LUMO_MSG_SYMBOLIC_LINK, u"symbolic link failed - 0x0004.\r\n",
     u"Der Gerätename konnte nicht angelegt werden - 0x0004.\r\n",
     u"Le titre d'appareil ne pouvait pas être créé - 0x0004.\r\n"},
    {LUMO_MSG_INTERRUPT, u"connecting to interrupt failed - 0x0005.\r\n",
     u"Es konnte kein Interrupt reserviert werden - 0x0005.\r\n",
     u"Une interruption câblée ne pouvait pas être réservée - 0x0005.\r\n"},
    {LUMO_MSG_DEVICE_OBJECT, u"device object init failed - 0x0006.\r\n",
     u"Es konnte kein Device Objekt angelegt werden - 0x0006.\r\n", u"L'appareil ne pouvait pas être créé - 0x0006.\r\n"},
    {LUMO_MSG_RESOURCE_MAPPING, u"resource mapping failed - 0x0007.\r\n",
     u"Die angeforderte Systemresource konnte nicht eingeblendet werden - 0x0007.\r\n",
     u"La ressource de système commandée ne pouvait pas être réservée - 0x0007.\r\n"},
    {LUMO_MSG_HARDWARE_INIT, u"hardware init failed - 0x0008.\r\n",
     u"Die Hardware konnte nicht initialisiert werden - 0x0008.\r\n", u"Le matériel n'a pas été trouvé - 0x0008.\r\n"},
    {LUMO_MSG_MICROCODE, u"microcode loading failed - 0x0009.\r\n",
     u"Der Mikrocode konnte nicht geladen werden - 0x0009.\r\n", u"Le matériel n'a pas été trouvé - 0x0009.\r\n"},
    {LUMO_MSG_TIMER, u"Timer init failed - 0x000A.\r\n", u"Es konnte kein Timer angelegt werden - 0x000A.\r\n",
     u"Un temporisateur ne pouvait pas être créé - 0x000A.\r\n"},
    {LUMO_MSG_SYSTEM_THREAD, u"creation of system thread failed - 0x000B.\r\n",
     u"Es konnte kein Systemthread angelegt werden - 0x000B.\r\n", u"Le matériel n'a pas été trouvé - 0x000B.\r\n"},
    {LUMO_MSG_SYSTEM_THREAD_WARNING, u"creation of system thread failed - 0x000C.\r\n",
     u"Es konnte kein Systemthread angelegt werden - 0x000C.\r\n", u"Le matériel n'a pas été trouvé - 0x000C.\r\n"},
    {LUMO_MSG_BRIDGE_INIT, SAME_TEXT(u"LumoMJPG ZR360x7 init failed - 0x000E.\r\n")},
    {LUMO_MSG_DECODER_INIT, SAME_TEXT(u"LumoMJPG Videodecoder init failed - 0x000F.\r\n")},
    {LUMO_MSG_ENCODER_INIT, SAME_TEXT(u"LumoMJPG Videoencoder init failed - 0x0010.\r\n")},
    {LUMO_MSG_SWITCH_INIT, SAME_TEXT(u"LumoMJPG TEA6415 init failed - 0x0011.\r\n")},
    {LUMO_MSG_CODEC_INIT, SAME_TEXT(u"LumoMJPG ZR36050 / ZR36060 init failed - 0x0012.\r\n")},
    {LUMO_MSG_STRIP_INIT, SAME_TEXT(u"LumoMJPG ZR36016 init failed - 0x0013.\r\n")},
    {LUMO_MSG_REGISTRATION, SAME_TEXT(u"LumoMJPG Device registration failed - 0x0014.\r\n")},
};
// Has to be computed here, where the array's bound is known; the header declares the array without
// one, so sizeof would not compile elsewhere.
const ULONG g_LumoMessageCount = sizeof g_LumoMessages / sizeof g_LumoMessages[0];

void RegisterLumoMessages() {
  std::vector<ErrorLog::MessageText> texts;
  for (ULONG i = 0; i < g_LumoMessageCount; ++i) {
    // Turns one row into three entries that share its code and differ in language, so 20 rows give
    // 60 entries.
    const LumoMessage& m = g_LumoMessages[i];
    texts.push_back({m.Code, ErrorLog::kLangEnglish, m.English});
    texts.push_back({m.Code, ErrorLog::kLangGerman, m.German});
    texts.push_back({m.Code, ErrorLog::kLangFrench, m.French});
  }
  ErrorLog::RegisterMessageTable(LUMO_EVENT_SOURCE, texts);
}
