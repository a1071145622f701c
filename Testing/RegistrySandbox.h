// A fresh registry for one test: the machine's registry is reset when the sandbox is made and
// again when it goes, so no test sees another's keys. Helpers read and write values by
// absolute path ("\Registry\Machine\...") or below the services key.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Win/RegistryStore.h"

namespace LumoTesting {

class RegistrySandbox {
 public:
  RegistrySandbox();
  ~RegistrySandbox();
  RegistrySandbox(const RegistrySandbox&) = delete;
  RegistrySandbox& operator=(const RegistrySandbox&) = delete;

  // "\Registry\Machine\System\CurrentControlSet\Services\<relative>".
  static std::u16string ServicePath(const std::u16string& relative);

  // Writers create the key (and its parents) first.
  void SetDword(const std::u16string& keyPath, const std::u16string& name, DWORD value);
  void SetString(const std::u16string& keyPath, const std::u16string& name, const std::u16string& text,
                 DWORD type = REG_SZ);
  void SetBytes(const std::u16string& keyPath, const std::u16string& name, DWORD type, const std::vector<BYTE>& data);
  void CreateKey(const std::u16string& keyPath);

  bool HasKey(const std::u16string& keyPath) const;
  bool HasValue(const std::u16string& keyPath, const std::u16string& name) const;
  // The value's first four bytes (zero-extended), or nothing when it is missing.
  std::optional<DWORD> Dword(const std::u16string& keyPath, const std::u16string& name) const;
  std::optional<RegistryStore::Value> Get(const std::u16string& keyPath, const std::u16string& name) const;
  // Value names of a key in order, or empty when the key is missing.
  std::vector<std::u16string> ValueNames(const std::u16string& keyPath) const;
};

}  // namespace LumoTesting
