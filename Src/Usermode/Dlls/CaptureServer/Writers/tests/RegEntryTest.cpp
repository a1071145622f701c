/*
 * Runs the registry helpers RegRead and RegWrite and the CRegEntry constructor through a table of
 * named cases. One test owns a sandboxed registry and calls the cases in table order, so what one
 * case stores is still there for the next ones. Most cases therefore work below a key name of
 * their own. SetRaw and Raw go straight to the registry API, past the helpers under test, so a
 * case can plant bytes the helpers would not write, or see what they really stored.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "RegEntry.h"
#include "Testing/RegistrySandbox.h"

namespace {

const char kBase[] = "Software\\LumoTest\\RegEntry";

std::string Key(const char* name) { return std::string(kBase) + "\\" + name; }

// Opens the key and never creates it, so asking does not change what a later check sees.
bool KeyExists(HKEY root, const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyA(root, path.c_str(), &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Raw bytes of a value as the registry holds them.
std::string Raw(HKEY root, const std::string& path, const char* name, DWORD* type = nullptr) {
  HKEY key = nullptr;
  if (RegOpenKeyA(root, path.c_str(), &key) != ERROR_SUCCESS) return "<no key>";
  // A value longer than 512 bytes makes the query fail and comes back as "<no value>", just as a
  // missing one does.
  char buf[512];
  DWORD size = sizeof buf, t = 0;
  LONG rc = RegQueryValueExA(key, name, nullptr, &t, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return "<no value>";
  if (type) *type = t;
  // Built from the byte count, not as a C string, so embedded zeros and the stored terminator take
  // part in comparisons.
  return std::string(buf, size);
}

// Stores exactly `size` bytes, even for text without its terminator. It returns void because the
// ASSERT macros need that; a failed one leaves only this function and the calling case goes on.
void SetRaw(HKEY root, const std::string& path, const char* name, DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyA(root, path.c_str(), &key));
  ASSERT_EQ(ERROR_SUCCESS, RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size));
  RegCloseKey(key);
}

struct EdgeCase {
  const char* name;
  std::function<void()> run;
};

TEST(RegEntryTest, EdgeCases) {
  LumoTesting::RegistrySandbox registry;
  const EdgeCase cases[] = {
      {"constructor picks the root by the user flag",
       [] {
         CRegEntry user("a", TRUE, "v", REG_DWORD);
         CRegEntry machine("a", FALSE, "v", REG_SZ);
         EXPECT_EQ(HKEY_CURRENT_USER, user.m_hRoot);
         EXPECT_EQ(HKEY_LOCAL_MACHINE, machine.m_hRoot);
         EXPECT_STREQ("v", machine.m_pszValueName);
         EXPECT_EQ(static_cast<DWORD>(REG_SZ), machine.m_dwType);
       }},
      {"REG_DWORD with a NULL size reads 4 bytes",
       [] {
         DWORD v = 0x12345678;
         DWORD size = 0;
         // For a DWORD the size is purely a result: 0 goes in and 4 comes out. ASSERT, because the
         // read below needs the stored value.
         ASSERT_EQ(1, RegWrite(HKEY_LOCAL_MACHINE, Key("dw").c_str(), "V", &v, REG_DWORD, &size));
         EXPECT_EQ(4u, size);
         DWORD got = 0;
         EXPECT_EQ(1, RegRead(HKEY_LOCAL_MACHINE, Key("dw").c_str(), "V", &got, REG_DWORD, nullptr));
         EXPECT_EQ(v, got);
       }},
      {"missing under HKCU is read from HKU .DEFAULT",
       [] {
         DWORD v = 77, got = 0;
         // The value is planted only under HKEY_USERS, so a 77 read through HKEY_CURRENT_USER can
         // have come from nowhere else.
         SetRaw(HKEY_USERS, ".DEFAULT\\" + Key("fb"), "V", REG_DWORD, &v, 4);
         EXPECT_EQ(1, RegRead(HKEY_CURRENT_USER, Key("fb").c_str(), "V", &got, REG_DWORD, nullptr));
         EXPECT_EQ(77u, got);
       }},
      {"HKLM tries no second place",
       [] {
         DWORD v = 77, got = 0;
         SetRaw(HKEY_USERS, ".DEFAULT\\" + Key("fb2"), "V", REG_DWORD, &v, 4);
         EXPECT_EQ(0, RegRead(HKEY_LOCAL_MACHINE, Key("fb2").c_str(), "V", &got, REG_DWORD, nullptr));
         EXPECT_EQ(0u, got);
       }},
      {"a sub key too long for the fallback path fails without overflow",
       [] {
         // The sub key comes to 332 characters: 26 of kBase, 5 for "\long", 1 separator and 300
         // times 'k'. It does not exist under HKEY_CURRENT_USER, the root that has a fallback, so
         // the longer .DEFAULT path comes into play.
         std::string longKey = Key("long") + "\\" + std::string(300, 'k');
         char buf[8] = "keep";
         DWORD size = sizeof buf;
         EXPECT_EQ(0, RegRead(HKEY_CURRENT_USER, longKey.c_str(), "V", buf, REG_SZ, &size));
         EXPECT_STREQ("keep", buf);
       }},
      {"text of 100 characters is written with size 101, 101 fail",
       [] {
         std::string t100(100, 'x'), t101(101, 'y');
         DWORD size = 0;
         EXPECT_EQ(1, RegWrite(HKEY_LOCAL_MACHINE, Key("txt").c_str(), "A", t100.c_str(), REG_SZ, &size));
         EXPECT_EQ(101u, size);
         EXPECT_EQ(t100 + '\0', Raw(HKEY_LOCAL_MACHINE, Key("txt"), "A"));
         size = 0;
         EXPECT_EQ(0, RegWrite(HKEY_LOCAL_MACHINE, Key("txt").c_str(), "B", t101.c_str(), REG_SZ, &size));
         // "<no value>" and not "<no key>": the first write already created the key, and the
         // refused one added nothing to it.
         EXPECT_EQ("<no value>", Raw(HKEY_LOCAL_MACHINE, Key("txt"), "B"));
       }},
      {"DWORD text writes -5 as a sub key default and reads it back",
       [] {
         LONG v = -5;
         DWORD size = 0;
         // The value name turns into a sub key here, and the number is stored as text in that
         // key's unnamed value. -5 becomes '-', '5' and the terminator, hence 3 bytes.
         ASSERT_EQ(1, RegWrite(HKEY_LOCAL_MACHINE, Key("dt").c_str(), "Num", &v, REGTYPE_DWORD_TEXT, &size));
         EXPECT_EQ(3u, size);
         DWORD type = 0;
         EXPECT_EQ(std::string("-5\0", 3), Raw(HKEY_LOCAL_MACHINE, Key("dt") + "\\Num", nullptr, &type));
         EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
         LONG got = 0;
         EXPECT_EQ(1, RegRead(HKEY_LOCAL_MACHINE, Key("dt").c_str(), "Num", &got, REGTYPE_DWORD_TEXT, nullptr));
         EXPECT_EQ(-5, got);
       }},
      {"plain text and STRING_SZ codes",
       [] {
         DWORD size = 0;
         ASSERT_EQ(1, RegWrite(HKEY_LOCAL_MACHINE, Key("pt").c_str(), "Lang", "deu", REGTYPE_PLAIN_TEXT, &size));
         EXPECT_EQ(4u, size);
         char buf[16] = {};
         // On a read the size goes in as the buffer's capacity, 16, and comes back as the bytes
         // used, 4 with the terminator.
         size = sizeof buf;
         EXPECT_EQ(1, RegRead(HKEY_LOCAL_MACHINE, Key("pt").c_str(), "Lang", buf, REGTYPE_PLAIN_TEXT, &size));
         EXPECT_STREQ("deu", buf);
         EXPECT_EQ(4u, size);
         ASSERT_EQ(1, RegWrite(HKEY_LOCAL_MACHINE, Key("pt").c_str(), "S", "abc", REGTYPE_STRING_SZ, nullptr));
         DWORD type = 0;
         Raw(HKEY_LOCAL_MACHINE, Key("pt"), "S", &type);
         EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
       }},
      {"binary needs a nonzero size",
       [] {
         BYTE b[3] = {1, 0, 2};
         DWORD size = 0;
         // Binary data has no terminator to measure by, so both a zero size and a missing one are
         // refused.
         EXPECT_EQ(0, RegWrite(HKEY_LOCAL_MACHINE, Key("bin").c_str(), "B", b, REG_BINARY, &size));
         EXPECT_EQ(0, RegWrite(HKEY_LOCAL_MACHINE, Key("bin").c_str(), "B", b, REG_BINARY, nullptr));
         size = 3;
         EXPECT_EQ(1, RegWrite(HKEY_LOCAL_MACHINE, Key("bin").c_str(), "B", b, REG_BINARY, &size));
         EXPECT_EQ(std::string("\1\0\2", 3), Raw(HKEY_LOCAL_MACHINE, Key("bin"), "B"));
       }},
      {"type code 5 is refused without touching the registry",
       [] {
         DWORD v = 1, size = 4;
         EXPECT_EQ(0, RegWrite(HKEY_LOCAL_MACHINE, Key("t5").c_str(), "V", &v, 5, &size));
         EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, Key("t5")));
         // Relies on the earlier "dw" case, which left 0x12345678 there. If the read went through,
         // v would no longer be 1.
         EXPECT_EQ(0, RegRead(HKEY_LOCAL_MACHINE, Key("dw").c_str(), "V", &v, 5, &size));
         EXPECT_EQ(1u, v);
       }},
      {"writing below a missing key creates it",
       [] {
         DWORD v = 9;
         // Checked first, so that the key found afterwards must come from the write.
         EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, Key("new\\deeper")));
         EXPECT_EQ(1, RegWrite(HKEY_CURRENT_USER, Key("new\\deeper").c_str(), "V", &v, REG_DWORD, nullptr));
         EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, Key("new\\deeper")));
       }},
      {"unterminated text is terminated within the buffer or refused",
       [] {
         SetRaw(HKEY_LOCAL_MACHINE, Key("raw"), "S", REG_SZ, "abc", 3);
         char buf[10];
         // Filled with '#' so that a terminator found after "abc" was put there by the read and
         // not by chance.
         std::memset(buf, '#', sizeof buf);
         DWORD size = sizeof buf;
         EXPECT_EQ(1, RegRead(HKEY_LOCAL_MACHINE, Key("raw").c_str(), "S", buf, REG_SZ, &size));
         EXPECT_STREQ("abc", buf);
         EXPECT_EQ(4u, size);
         // Three bytes hold "abc" but not its terminator, so the read has to fail.
         char tight[3] = {'#', '#', '#'};
         size = sizeof tight;
         EXPECT_EQ(0, RegRead(HKEY_LOCAL_MACHINE, Key("raw").c_str(), "S", tight, REG_SZ, &size));
         EXPECT_EQ('#', tight[0]);  // a failed read leaves the buffer alone
       }},
      {"a value larger than the buffer fails and leaves it alone",
       [] {
         std::string t(50, 'z');
         RegWrite(HKEY_LOCAL_MACHINE, Key("big").c_str(), "S", t.c_str(), REG_SZ, nullptr);
         char buf[8] = "keep";
         DWORD size = sizeof buf;
         EXPECT_EQ(0, RegRead(HKEY_LOCAL_MACHINE, Key("big").c_str(), "S", buf, REG_SZ, &size));
         EXPECT_STREQ("keep", buf);
       }},
  };
  // An ASSERT that fails inside a case ends only that lambda. The loop goes on, and the trace puts
  // the case's name into the failure message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
  }
}

}  // namespace
