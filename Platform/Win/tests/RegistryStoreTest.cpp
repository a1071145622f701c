/*
 * Checks the registry store through its public calls: case rules, value layout, standard keys,
 * error statuses, enumeration order and the round trip through a host file. The fixture resets the
 * one process-wide tree around each test, so a test starts with the standard keys and builds the
 * rest itself, mostly with Create. Steps within a test often rely on keys left by earlier steps,
 * so their order matters.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "Win/RegistryStore.h"

using namespace RegistryStore;

namespace {

class RegistryStoreTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetForTest(); }
  void TearDown() override { ResetForTest(); }

  KeyRef Create(const std::u16string& path) {
    KeyRef key;
    // EXPECT rather than ASSERT, because a failing ASSERT returns without a value and would not
    // compile in a function that returns a KeyRef.
    EXPECT_EQ(CreateKey(nullptr, path, true, &key), STATUS_SUCCESS);
    return key;
  }
  static DWORD Dword(const Value& v) {
    DWORD d = 0;
    // Copies bytes instead of casting the pointer, which avoids alignment trouble. The value must
    // hold at least four bytes.
    memcpy(&d, v.data.data(), sizeof d);
    return d;
  }
};

}  // namespace

TEST_F(RegistryStoreTest, NamesMatchWithoutCaseAndKeepTheirCase) {
  KeyRef key = Create(u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\LumoMJPG\\DriverParameters");
  KeyRef same;
  ASSERT_EQ(OpenKey(nullptr, u"\\REGISTRY\\MACHINE\\system\\currentcontrolset\\SERVICES\\lumomjpg\\driverparameters",
                    &same),
            STATUS_SUCCESS);
  // Compares the shared pointers, so both spellings must lead to the very same node and not just
  // to equal keys.
  EXPECT_EQ(same, key);
  EXPECT_EQ(KeyPath(same), u"\\REGISTRY\\Machine\\System\\CurrentControlSet\\Services\\LumoMJPG\\DriverParameters");

  DWORD v = 0x80000014;
  ASSERT_EQ(SetValue(key, u"ThresholdCapFiFo", REG_DWORD, &v, 4), STATUS_SUCCESS);
  v = 0x80000096;
  ASSERT_EQ(SetValue(key, u"THRESHOLDCAPFIFO", REG_DWORD, &v, 4), STATUS_SUCCESS);  // same value
  Value got;
  ASSERT_EQ(QueryValue(key, u"thresholdcapfifo", &got), STATUS_SUCCESS);
  // The second SetValue replaced the data but not the name, which keeps the spelling of the first.
  EXPECT_EQ(got.name, u"ThresholdCapFiFo");
  EXPECT_EQ(Dword(got), 0x80000096u);
  KeyInfo info;
  ASSERT_EQ(QueryKeyInfo(key, &info), STATUS_SUCCESS);
  EXPECT_EQ(info.values, 1u);

  // Starts as true so that the check for false below proves CreateKey wrote it.
  bool created = true;
  KeyRef again;
  ASSERT_EQ(CreateKey(nullptr, u"\\registry\\machine\\system\\currentcontrolset\\services\\LUMOMJPG", false, &again,
                      &created),
            STATUS_SUCCESS);
  EXPECT_FALSE(created);
  EXPECT_EQ(KeyName(again), u"LumoMJPG");
}

TEST_F(RegistryStoreTest, TypesAreKeptAsTheTargetLaysThemOut) {
  KeyRef key = Create(u"\\Registry\\User\\CurrentUser\\Control Panel\\International");
  auto sz = StringData(u"00000416");
  ASSERT_EQ(SetValue(key, u"Locale", REG_SZ, sz.data(), sz.size()), STATUS_SUCCESS);
  auto multi = MultiStringData({u"a", u"bc"});
  ASSERT_EQ(SetValue(key, u"List", REG_MULTI_SZ, multi.data(), multi.size()), STATUS_SUCCESS);
  BYTE bin[3] = {1, 2, 3};
  ASSERT_EQ(SetValue(key, u"Bin", REG_BINARY, bin, 3), STATUS_SUCCESS);
  // The default value with no data at all: a null pointer is accepted together with a size of 0.
  ASSERT_EQ(SetValue(key, u"", REG_NONE, nullptr, 0), STATUS_SUCCESS);

  Value v;
  ASSERT_EQ(QueryValue(key, u"Locale", &v), STATUS_SUCCESS);
  EXPECT_EQ(v.type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(v.data.size(), 18u);  // 8 characters and the terminator, UTF-16LE
  EXPECT_EQ(v.data[0], '0');
  EXPECT_EQ(v.data[1], 0);
  EXPECT_EQ(StringFromData(v.data), u"00000416");
  ASSERT_EQ(QueryValue(key, u"List", &v), STATUS_SUCCESS);
  // Characters with terminators are 2 + 3, plus the closing terminator: 6 units of 2 bytes.
  EXPECT_EQ(v.data.size(), 12u);  // "a\0bc\0\0"
  EXPECT_EQ(MultiStringFromData(v.data), (std::vector<std::u16string>{u"a", u"bc"}));
  ASSERT_EQ(QueryValue(key, u"Bin", &v), STATUS_SUCCESS);
  EXPECT_EQ(v.data, std::vector<BYTE>({1, 2, 3}));
  ASSERT_EQ(EnumerateValue(key, 0, &v), STATUS_SUCCESS);
  EXPECT_EQ(v.name, u"Locale");  // order of creation
  // Four values were set, so the valid indexes are 0 to 3 and 4 is the first one past the end.
  EXPECT_EQ(EnumerateValue(key, 4, &v), STATUS_NO_MORE_ENTRIES);
  EXPECT_EQ(DeleteValue(key, u"LOCALE"), STATUS_SUCCESS);
  EXPECT_EQ(QueryValue(key, u"Locale", &v), STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(RegistryStoreTest, StandardRootsExistAndCannotBeDeleted) {
  // SetUp has just reset the tree, so these keys come from the store itself and not from a test.
  for (const char16_t* path : {kMachinePath, kUserPath, kClassesPath, kDefaultUserPath, kCurrentUserPath, kServicesPath}) {
    KeyRef key;
    ASSERT_EQ(OpenKey(nullptr, path, &key), STATUS_SUCCESS);
  }
  KeyRef classes;
  ASSERT_EQ(OpenKey(nullptr, kClassesPath, &classes), STATUS_SUCCESS);
  EXPECT_EQ(DeleteKey(classes), STATUS_CANNOT_DELETE);
}

TEST_F(RegistryStoreTest, MissingKeysAndBadPaths) {
  KeyRef key;
  EXPECT_EQ(OpenKey(nullptr, u"\\Registry\\Machine\\Nowhere", &key), STATUS_OBJECT_NAME_NOT_FOUND);
  // A well-formed path outside the root is merely not found, while the doubled separator below
  // makes the name itself invalid.
  EXPECT_EQ(OpenKey(nullptr, u"\\Elsewhere\\Machine", &key), STATUS_OBJECT_NAME_NOT_FOUND);
  EXPECT_EQ(OpenKey(nullptr, u"\\Registry\\\\Machine", &key), STATUS_OBJECT_NAME_INVALID);
  // 256 characters is one more than kMaxKeyNameChars, and createParents does not excuse it.
  EXPECT_EQ(CreateKey(nullptr, std::u16string(u"\\Registry\\Machine\\") + std::u16string(256, u'x'), true, &key),
            STATUS_OBJECT_NAME_INVALID);
  // The kernel's rule: only the last component may be missing.
  EXPECT_EQ(CreateKey(nullptr, u"\\Registry\\Machine\\A\\B", false, &key), STATUS_OBJECT_NAME_NOT_FOUND);
  // The refused create must not leave a half-built path behind, so A is still missing.
  EXPECT_EQ(OpenKey(nullptr, u"\\Registry\\Machine\\A", &key), STATUS_OBJECT_NAME_NOT_FOUND);
  ASSERT_EQ(CreateKey(nullptr, u"\\Registry\\Machine\\A\\B", true, &key), STATUS_SUCCESS);

  KeyRef a;
  ASSERT_EQ(OpenKey(nullptr, u"\\Registry\\Machine\\A", &a), STATUS_SUCCESS);
  EXPECT_EQ(DeleteKey(a), STATUS_CANNOT_DELETE);  // has a subkey
  ASSERT_EQ(DeleteKey(key), STATUS_SUCCESS);
  DWORD v = 1;
  // The ref still holds the node after the deletion, but the store refuses to write through it.
  EXPECT_EQ(SetValue(key, u"x", REG_DWORD, &v, 4), STATUS_KEY_DELETED);
  // Works now because B, the only subkey, is gone.
  EXPECT_EQ(DeleteKey(a), STATUS_SUCCESS);
}

TEST_F(RegistryStoreTest, SubkeysEnumerateInNameOrder) {
  KeyRef base = Create(u"\\Registry\\Machine\\Software\\Lumo");
  KeyRef k;
  // Created relative to base and in an order that differs from the expected one, so creation order
  // cannot pass for name order.
  for (const char16_t* name : {u"zeta", u"Alpha", u"beta"}) ASSERT_EQ(CreateKey(base, name, false, &k), STATUS_SUCCESS);
  std::u16string name;
  std::vector<std::u16string> names;
  // Stops at the first status other than success, normally STATUS_NO_MORE_ENTRIES past the last
  // subkey.
  for (DWORD i = 0; EnumerateKey(base, i, &name) == STATUS_SUCCESS; ++i) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Alpha", u"beta", u"zeta"}));
}

TEST_F(RegistryStoreTest, FileRoundTripKeepsNamesTypesAndBytes) {
  char pattern[] = "/tmp/lumoregXXXXXX";
  // mkstemp creates the file and writes its unique name into pattern. The descriptor is not
  // needed, since Save and Load take a path.
  int fd = mkstemp(pattern);
  ASSERT_GE(fd, 0);
  close(fd);
  std::string path = pattern;

  Create(u"\\Registry\\User\\CurrentUser\\Software\\Lumo Video\\Odd \\n name");
  // This key already exists as a parent of the one above, so the call just returns a ref to it.
  KeyRef odd = Create(u"\\Registry\\User\\CurrentUser\\Software\\Lumo Video");
  // Quotes, an equals sign, a newline, a backslash and non-ASCII letters are what a text format
  // could confuse with its own syntax.
  auto text = StringData(u"Générique = \"x\"\nsecond line \\ end");
  ASSERT_EQ(SetValue(odd, u"Name with spaces\n", REG_EXPAND_SZ, text.data(), text.size()), STATUS_SUCCESS);
  ASSERT_EQ(SetValue(odd, u"", REG_NONE, nullptr, 0), STATUS_SUCCESS);
  BYTE bin[] = {0, 0xFF, 0x10};
  ASSERT_EQ(SetValue(odd, u"bin", REG_BINARY, bin, sizeof bin), STATUS_SUCCESS);
  ASSERT_TRUE(Save(path));

  // Empties the tree first, so that whatever is found after Load must have come from the file.
  ResetForTest();
  KeyRef gone;
  EXPECT_EQ(OpenKey(nullptr, u"\\Registry\\User\\CurrentUser\\Software\\Lumo Video", &gone),
            STATUS_OBJECT_NAME_NOT_FOUND);
  ASSERT_TRUE(Load(path));
  EXPECT_TRUE(IsDeleted(odd));  // refs into the replaced tree are dead

  KeyRef back;
  ASSERT_EQ(OpenKey(nullptr, u"\\Registry\\User\\CurrentUser\\Software\\LUMO VIDEO", &back), STATUS_SUCCESS);
  Value v;
  ASSERT_EQ(QueryValue(back, u"name with spaces\n", &v), STATUS_SUCCESS);
  EXPECT_EQ(v.name, u"Name with spaces\n");
  EXPECT_EQ(v.type, static_cast<DWORD>(REG_EXPAND_SZ));
  EXPECT_EQ(v.data, text);
  // The unnamed value with no bytes must survive as an existing value, not vanish for being empty.
  ASSERT_EQ(QueryValue(back, u"", &v), STATUS_SUCCESS);
  EXPECT_TRUE(v.data.empty());
  ASSERT_EQ(QueryValue(back, u"bin", &v), STATUS_SUCCESS);
  EXPECT_EQ(v.data, std::vector<BYTE>(bin, bin + 3));
  KeyRef child;
  EXPECT_EQ(OpenKey(back, u"Odd \\n name", &child), STATUS_SUCCESS);  // nested keys "Odd " and "n name"
  std::remove(path.c_str());
}

TEST_F(RegistryStoreTest, LoadRefusesWhatIsNotARegistryFileAndKeepsTheTree) {
  Create(u"\\Registry\\Machine\\Software\\Keep");
  EXPECT_FALSE(Load("/nonexistent/dir/file.reg"));
  char pattern[] = "/tmp/lumoregXXXXXX";
  int fd = mkstemp(pattern);
  ASSERT_GE(fd, 0);
  close(fd);
  // The first content lacks the header line the others start with, the second jumps from K 0 to K
  // 2, and the third has "zz" in its value line.
  for (const char* content : {"not a registry\n", "LumoRegistry 1\nK 0 REGISTRY\nK 2 deep\n",
                              "LumoRegistry 1\nK 0 REGISTRY\nV 4 zz x\n"}) {
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // Load opens the file.
    std::ofstream(pattern, std::ios::trunc) << content;
    EXPECT_FALSE(Load(pattern)) << content;
  }
  std::remove(pattern);
  KeyRef key;
  // Checked after all four refused loads, so none of them may have replaced or emptied the tree.
  EXPECT_EQ(OpenKey(nullptr, u"\\Registry\\Machine\\Software\\Keep", &key), STATUS_SUCCESS);
}
