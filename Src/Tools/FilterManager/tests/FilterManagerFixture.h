// The filter manager's forms on a fresh emulated machine: a registry with the graph's modules
// registered, the two forms created as the program creates them, and helpers that register
// filters through the mapper or write registrations by hand.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DirectShow/FilterMapper.h"
#include "Filter.h"
#include "MainUnit.h"
#include "Testing/RegistrySandbox.h"

namespace FilterManagerTesting {

HRESULT CallExport(const char* module, const char* entry);
std::string InstanceKey(const GUID& category, const GUID& filter);
// Writes a binary or string value by hand (keys made as needed), under HKEY_CLASSES_ROOT.
void WriteValue(const std::string& key, const char* name, DWORD type, const std::vector<BYTE>& data);
void WriteText(const std::string& key, const char* name, const std::string& text);
void WriteDword(const std::string& key, const char* name, DWORD value);
std::vector<BYTE> ReadBinary(const std::string& key, const char* name);
bool KeyExists(const std::string& key);

class FilterManager : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A legacy-category filter registered by hand: its instance key with FriendlyName and CLSID,
  // and optionally FilterData and the class key's Merit value.
  void AddHandRegistration(const GUID& clsid, const std::string& name, const std::vector<BYTE>* filterData,
                           const DWORD* classMerit);
  HRESULT RegisterThroughMapper(const GUID& clsid, const char16_t* name, const REGFILTER2& setup);
  // The row whose caption is `name`, or nullptr.
  TListItem* Row(const std::string& name) const;
  // Double-clicks the row and returns the properties window's lines while it is shown (empty
  // when it was not shown).
  std::vector<std::string> OpenProperties(const std::string& name);
  std::vector<std::string> InfoLines() const;

  LumoTesting::RegistrySandbox registry_;
  bool registerDeviceEnumerator_ = true;
};

}  // namespace FilterManagerTesting
