/*
 * Gives tests short calls for reading and writing the emulated registry, each opening its key anew
 * through RegistryStore. The writers create the key path first and check every status with gtest
 * assertions. The readers assert nothing: a missing key or value comes back as false, an empty
 * optional or an empty list. SetDword and SetString go through SetBytes, and HasValue and Dword
 * through Get, so creation and lookup rules sit in one place each.
 */
#include "Testing/RegistrySandbox.h"

#include <gtest/gtest.h>

#include <cstring>

namespace LumoTesting {

using RegistryStore::KeyRef;

RegistrySandbox::RegistrySandbox() { RegistryStore::ResetForTest(); }
RegistrySandbox::~RegistrySandbox() { RegistryStore::ResetForTest(); }

std::u16string RegistrySandbox::ServicePath(const std::u16string& relative) {
  return std::u16string(RegistryStore::kServicesPath) + u"\\" + relative;
}

void RegistrySandbox::CreateKey(const std::u16string& keyPath) {
  KeyRef key;
  // ASSERT_EQ returns from the enclosing function on failure, so it needs a void one; the calling
  // test body carries on unless it checks for the failure.
  ASSERT_EQ(RegistryStore::CreateKey(nullptr, keyPath, true, &key), STATUS_SUCCESS);
}

void RegistrySandbox::SetBytes(const std::u16string& keyPath, const std::u16string& name, DWORD type,
                               const std::vector<BYTE>& data) {
  KeyRef key;
  ASSERT_EQ(RegistryStore::CreateKey(nullptr, keyPath, true, &key), STATUS_SUCCESS);
  ASSERT_EQ(RegistryStore::SetValue(key, name, type, data.data(), data.size()), STATUS_SUCCESS);
}

void RegistrySandbox::SetDword(const std::u16string& keyPath, const std::u16string& name, DWORD value) {
  SetBytes(keyPath, name, REG_DWORD, RegistryStore::DwordData(value));
}

// The type is only a label here: the text is encoded the same way whichever type is passed.
void RegistrySandbox::SetString(const std::u16string& keyPath, const std::u16string& name, const std::u16string& text,
                                DWORD type) {
  SetBytes(keyPath, name, type, RegistryStore::StringData(text));
}

bool RegistrySandbox::HasKey(const std::u16string& keyPath) const {
  KeyRef key;
  return RegistryStore::OpenKey(nullptr, keyPath, &key) == STATUS_SUCCESS;
}

// A missing key and a missing value look the same to the caller; HasKey tells them apart.
std::optional<RegistryStore::Value> RegistrySandbox::Get(const std::u16string& keyPath,
                                                         const std::u16string& name) const {
  KeyRef key;
  RegistryStore::Value value;
  if (RegistryStore::OpenKey(nullptr, keyPath, &key) != STATUS_SUCCESS) return std::nullopt;
  if (RegistryStore::QueryValue(key, name, &value) != STATUS_SUCCESS) return std::nullopt;
  return value;
}

bool RegistrySandbox::HasValue(const std::u16string& keyPath, const std::u16string& name) const {
  return Get(keyPath, name).has_value();
}

// The stored type is not checked. Shorter data fills the low bytes on a little-endian host: bytes
// 34 12 give 0x1234. An empty value gives 0, while a missing one gives nothing.
std::optional<DWORD> RegistrySandbox::Dword(const std::u16string& keyPath, const std::u16string& name) const {
  auto value = Get(keyPath, name);
  if (!value) return std::nullopt;
  DWORD d = 0;
  std::memcpy(&d, value->data.data(), value->data.size() < sizeof d ? value->data.size() : sizeof d);
  return d;
}

std::vector<std::u16string> RegistrySandbox::ValueNames(const std::u16string& keyPath) const {
  std::vector<std::u16string> names;
  KeyRef key;
  if (RegistryStore::OpenKey(nullptr, keyPath, &key) != STATUS_SUCCESS) return names;
  RegistryStore::Value value;
  // Indexes count up from 0, and the first status other than success ends the list.
  for (DWORD i = 0; RegistryStore::EnumerateValue(key, i, &value) == STATUS_SUCCESS; ++i) names.push_back(value.name);
  return names;
}

}  // namespace LumoTesting
