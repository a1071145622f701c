/*
 * Exercises the Win32 registry calls on a sandboxed registry and checks the outcome from two
 * sides: through the same API, and through the sandbox by kernel path. The fixture owns the
 * sandbox, so keys written by a test are looked up in that instance. Tests must close every key
 * they open, because teardown expects no open handles. Sizes and character counts passed to the
 * API are both input and output, which is why they are set again before nearly every call.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Testing/RegistrySandbox.h"
#include "User/Registry.h"

namespace {

// TearDown runs before the fixture's members are destroyed, so the open keys are counted while the
// sandbox still exists.
class UserRegistryTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(UserRegistry::OpenKeyCount(), 0u); }
  LumoTesting::RegistrySandbox registry;
};

}  // namespace

TEST_F(UserRegistryTest, PredefinedRootsAreTheKernelsKeys) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\LumoMJPG\\DriverParameters", &key),
            ERROR_SUCCESS);
  // The top bit is set, so a value that was cut short or converted on the way would not compare
  // equal.
  DWORD v = 0x80000096;
  ASSERT_EQ(RegSetValueExA(key, "ThresholdCapFiFo", 0, REG_DWORD, reinterpret_cast<BYTE*>(&v), 4), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // Written through HKEY_LOCAL_MACHINE and read back by the service's kernel path, which proves
  // that both names lead to the same key.
  EXPECT_EQ(registry.Dword(LumoTesting::RegistrySandbox::ServicePath(u"LumoMJPG\\DriverParameters"),
                           u"ThresholdCapFiFo"),
            0x80000096u);

  // Each root is an alias for a kernel path. A CLSID key created under HKEY_CLASSES_ROOT, for
  // example, must appear below Machine\\Software\\Classes.
  struct Root {
    HKEY root;
    const char16_t* path;
  } roots[] = {{HKEY_CLASSES_ROOT, u"\\Registry\\Machine\\Software\\Classes\\CLSID"},
               {HKEY_CURRENT_USER, u"\\Registry\\User\\CurrentUser\\CLSID"},
               {HKEY_USERS, u"\\Registry\\User\\CLSID"}};
  for (const auto& r : roots) {
    ASSERT_EQ(RegCreateKeyExA(r.root, "CLSID", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_TRUE(registry.HasKey(r.path));
  }
  // Opened without being created by this test, so the key has to be there already; the lower-case
  // spelling must not matter.
  ASSERT_EQ(RegOpenKeyExA(HKEY_USERS, ".default\\software", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST_F(UserRegistryTest, QuerySizesShortBuffersAndMissingValues) {
  HKEY key;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Lumo\\Capture", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            &disposition),
            ERROR_SUCCESS);
  // One call creates the key along with any parents that are missing, and reports it as new.
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  const char text[] = "D:\\Capture\\clip.avi";
  // The size includes the terminator: 19 characters and a zero make 20 bytes.
  ASSERT_EQ(RegSetValueExA(key, "FileName", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text),
            ERROR_SUCCESS);

  DWORD type = 0, size = 0;
  // With no data buffer the call succeeds and only reports the type and the size, here 20. The
  // value is found although its name is in another case.
  ASSERT_EQ(RegQueryValueExA(key, "filename", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(size, sizeof text);
  // Five bytes cannot hold the 20, so the call fails and size then tells how many are needed.
  char small[5];
  size = sizeof small;
  EXPECT_EQ(RegQueryValueExA(key, "FileName", nullptr, nullptr, reinterpret_cast<BYTE*>(small), &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, sizeof text);
  char buffer[64];
  size = sizeof buffer;
  ASSERT_EQ(RegQueryValueExA(key, "FileName", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(buffer, text);
  // Stored as the target stores it: UTF-16 with the terminator.
  auto stored = registry.Get(u"\\Registry\\User\\CurrentUser\\Software\\Lumo\\Capture", u"FileName");
  ASSERT_TRUE(stored);
  // 20 characters with the terminator take 40 bytes in UTF-16, while the ANSI query above answers
  // 20 for the same value.
  EXPECT_EQ(stored->data.size(), 2 * sizeof text);

  WCHAR wide[64];
  size = sizeof wide;
  ASSERT_EQ(RegQueryValueExW(key, u"FileName", nullptr, nullptr, reinterpret_cast<BYTE*>(wide), &size), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(wide), u"D:\\Capture\\clip.avi");

  EXPECT_EQ(RegQueryValueExA(key, "Missing", nullptr, &type, nullptr, &size), ERROR_FILE_NOT_FOUND);
  HKEY none;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Nowhere", 0, KEY_READ, &none), ERROR_FILE_NOT_FOUND);
  // Subkey paths are relative to the root; one with a leading backslash is rejected as malformed,
  // not reported as missing.
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "\\Registry\\Machine", 0, KEY_READ, &none), ERROR_BAD_PATHNAME);
  ASSERT_EQ(RegDeleteValueA(key, "FILENAME"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueA(key, "FileName"), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);
  // A closed handle is no longer recognised, so closing it again reports an error.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
}

TEST_F(UserRegistryTest, DefaultValuesThroughTheOldCalls) {
  // Creates the subkey and sets its unnamed value. The length passed is 0, yet the whole string is
  // stored, so its end is found by the terminator.
  ASSERT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, "Lumo.Capture\\CLSID", REG_SZ, "{9842A4FA-4992-402A-99DE-0633DA71C23D}", 0),
            ERROR_SUCCESS);
  char buffer[64];
  LONG size = sizeof buffer;
  ASSERT_EQ(RegQueryValueA(HKEY_CLASSES_ROOT, "Lumo.Capture\\CLSID", buffer, &size), ERROR_SUCCESS);
  EXPECT_STREQ(buffer, "{9842A4FA-4992-402A-99DE-0633DA71C23D}");
  // The braces and the 36 characters between them make 38, and the terminator is counted too.
  EXPECT_EQ(size, 39);
  size = sizeof buffer;
  // This key exists only as the parent of CLSID. Its unset default value reads as an empty string
  // with success, not as an error.
  ASSERT_EQ(RegQueryValueA(HKEY_CLASSES_ROOT, "Lumo.Capture", buffer, &size), ERROR_SUCCESS);  // no default value
  EXPECT_STREQ(buffer, "");
  // The old call takes REG_SZ and no other type.
  EXPECT_EQ(RegSetValueA(HKEY_CLASSES_ROOT, "X", REG_DWORD, "1", 0), ERROR_INVALID_PARAMETER);
}

TEST_F(UserRegistryTest, EnumerationAndDeletion) {
  HKEY base, k;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Lumo", &base), ERROR_SUCCESS);
  // Created out of alphabetical order on purpose of the later check: enumeration must return the
  // names sorted.
  for (const char* name : {"Writers", "Cache", "Filters"}) {
    ASSERT_EQ(RegCreateKeyA(base, name, &k), ERROR_SUCCESS);
    RegCloseKey(k);
  }
  DWORD one = 1;
  RegSetValueExA(base, "Version", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4);
  RegSetValueExA(base, "Name", 0, REG_SZ, reinterpret_cast<const BYTE*>("Lumo"), 5);

  std::vector<std::string> names;
  char name[32];
  for (DWORD i = 0;; ++i) {
    // Goes in as the buffer's capacity and comes out as the name's length without the terminator,
    // so it is reset for each index.
    DWORD chars = sizeof name;
    LSTATUS rc = RegEnumKeyExA(base, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(rc, ERROR_SUCCESS);
    EXPECT_EQ(chars, std::strlen(name));
    names.push_back(name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Cache", "Filters", "Writers"}));
  // "Cache" needs six characters with its terminator.
  DWORD chars = 3;
  EXPECT_EQ(RegEnumKeyExA(base, 0, name, &chars, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);

  DWORD type, bytes = sizeof name;
  BYTE data[8];
  chars = sizeof name;
  // Values, unlike subkeys, come in the order they were written: "Version" is at index 0 and
  // "Name" at 1.
  ASSERT_EQ(RegEnumValueA(base, 1, name, &chars, nullptr, &type, data, &bytes), ERROR_SUCCESS);
  EXPECT_STREQ(name, "Name");
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(bytes, 5u);
  chars = sizeof name;
  // Too small for the DWORD at index 0, so the call fails and bytes returns the 4 it needs.
  bytes = 2;
  EXPECT_EQ(RegEnumValueA(base, 0, name, &chars, nullptr, &type, data, &bytes), ERROR_MORE_DATA);
  EXPECT_EQ(bytes, 4u);
  chars = sizeof name;
  EXPECT_EQ(RegEnumValueA(base, 2, name, &chars, nullptr, &type, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  DWORD subKeys = 0, values = 0, longest = 0;
  ASSERT_EQ(RegQueryInfoKeyA(base, nullptr, nullptr, nullptr, &subKeys, &longest, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 3u);
  EXPECT_EQ(values, 2u);
  // The length of "Filters" and "Writers", without a terminator.
  EXPECT_EQ(longest, 7u);

  HKEY cache;
  ASSERT_EQ(RegOpenKeyA(base, "cache", &cache), ERROR_SUCCESS);
  ASSERT_EQ(RegCreateKeyA(cache, "Inner", &k), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(base, "Cache"), ERROR_ACCESS_DENIED);  // has a subkey
  ASSERT_EQ(RegDeleteKeyA(cache, "Inner"), ERROR_SUCCESS);
  // The handle outlives its key: it is still recognised, but writing through it reports the
  // deletion. It must be closed like any other.
  EXPECT_EQ(RegSetValueExA(k, "x", 0, REG_DWORD, reinterpret_cast<BYTE*>(&one), 4), ERROR_KEY_DELETED);
  // Once its subkey is gone the key can be deleted, even with the handle in cache still open.
  ASSERT_EQ(RegDeleteKeyA(base, "Cache"), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyA(base, "Cache"), ERROR_FILE_NOT_FOUND);
  RegCloseKey(k);
  RegCloseKey(cache);
  RegCloseKey(base);
}
