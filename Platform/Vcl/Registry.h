// The registry object of the form programs: one current key under a root, with reads that
// raise ERegistryException on a value of the wrong type or size.
#pragma once

#include <vector>

#include "User/Registry.h"
#include "Vcl/Classes.h"

class ERegistryException : public Exception {
 public:
  using Exception::Exception;
};

class TRegistry : public TObject {
 public:
  TRegistry() = default;
  ~TRegistry() override { CloseKey(); }
  TRegistry(const TRegistry&) = delete;
  TRegistry& operator=(const TRegistry&) = delete;

  HKEY RootKey = HKEY_CURRENT_USER;

  // A key starting with a backslash is taken from the root, any other from the current key
  // (from the root with none open). On success the opened key becomes the current key.
  bool OpenKey(const AnsiString& key, bool canCreate);
  void CloseKey();
  bool KeyExists(const AnsiString& key);
  // Deletes the key with all its subkeys; false when it could not be deleted.
  bool DeleteKey(const AnsiString& key);

  bool ValueExists(const AnsiString& name);
  // The value's length in bytes, -1 for a missing value.
  int GetDataSize(const AnsiString& name);
  // Empty for a missing value.
  AnsiString ReadString(const AnsiString& name);
  int ReadInteger(const AnsiString& name);
  // The value's length, 0 for a missing value; raises when it is not binary or longer than
  // `bufferSize`.
  int ReadBinaryData(const AnsiString& name, void* buffer, int bufferSize);
  void WriteBinaryData(const AnsiString& name, const void* buffer, int bufferSize);

 private:
  HKEY BaseFor(const AnsiString& key, AnsiString* rest) const;
  bool DataInfo(const AnsiString& name, DWORD* type, DWORD* size);
  static void ReadError(const AnsiString& name);
  static bool DeleteTree(HKEY parent, const AnsiString& subKey);

  HKEY current_ = nullptr;
};
