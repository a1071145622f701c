/*
 * Keeps two tables, DOS links that map a name to a device name and device interfaces that map a
 * name to a device pointer, and resolves user-mode paths against both. Kernel names lose their
 * root in LinkKey and user-mode paths lose a four-character prefix, so both end up as the same
 * bare key. An interface needs a device with an instance path to be registered, and must then be
 * enabled before ResolveUserPath answers for it. Both tables are read and changed under
 * ObjectLock.
 */
#include "Kernel/IoNamespace.h"

#include <cstdio>
#include <cstring>

#include "Kernel/IoInternal.h"
#include "Kernel/Pool.h"
#include "Win/Verifier.h"

namespace Machine::Io {
namespace {

constexpr ULONG kLinkNameTag = 0x6B6E4C49;  // "ILnk"

// The target is kept as a name and looked up on each resolve, so a link can be created before its
// device exists.
struct Link {
  std::u16string name;        // in "\??\", without that prefix
  std::u16string targetName;  // a device name ("\Device\X"), for DOS links
};

// The device pointer is held without taking a reference here, so the entry has to be removed
// before the device object is freed.
struct Interface {
  std::u16string name;  // link name without "\??\"
  PDEVICE_OBJECT physicalDevice;
  GUID interfaceClass;
  bool enabled = false;
};

// Allocated on first use and never destroyed, so the table stays usable while other statics are
// torn down at exit.
std::vector<Link>& Links() {
  static auto* links = new std::vector<Link>;
  return *links;
}

std::vector<Interface>& Interfaces() {
  static auto* interfaces = new std::vector<Interface>;
  return *interfaces;
}

bool StartsWith(const std::u16string& text, const std::u16string& prefix) {
  return text.size() >= prefix.size() && NamesEqual(text.substr(0, prefix.size()), prefix);
}

// The part of a link name after its "\??\" (or equivalent) root; empty when the root is wrong.
std::u16string LinkKey(const std::u16string& name) {
  for (const char16_t* root : {u"\\DosDevices\\", u"\\??\\", u"\\GLOBAL??\\"}) {
    std::u16string prefix = root;
    if (StartsWith(name, prefix)) return name.substr(prefix.size());
  }
  return {};
}

std::u16string FormatGuid(const GUID& g) {
  // The text is 38 characters with braces and dashes, so 40 bytes hold it and its terminator.
  char text[40];
  snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
           g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return Utf16(text);
}

// The result points into the vector, so use it under ObjectLock and before an entry is added or
// erased.
Interface* FindInterface(const std::u16string& key) {
  for (auto& i : Interfaces())
    if (NamesEqual(i.name, key)) return &i;
  return nullptr;
}

Link* FindLink(const std::u16string& key) {
  for (auto& l : Links())
    if (NamesEqual(l.name, key)) return &l;
  return nullptr;
}

// Length leaves out the terminator and MaximumLength counts it: a three-character text takes 8
// bytes, with Length 6 and MaximumLength 8. `out` is untouched when the allocation fails.
NTSTATUS CopyToPoolString(const std::u16string& text, PUNICODE_STRING out) {
  size_t bytes = (text.size() + 1) * sizeof(WCHAR);
  auto* buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, bytes, kLinkNameTag));
  if (!buffer) return STATUS_INSUFFICIENT_RESOURCES;
  std::memcpy(buffer, text.c_str(), bytes);
  out->Buffer = buffer;
  out->Length = static_cast<USHORT>(text.size() * sizeof(WCHAR));
  out->MaximumLength = static_cast<USHORT>(bytes);
  return STATUS_SUCCESS;
}

}  // namespace

void SetInstancePath(PDEVICE_OBJECT physicalDeviceObject, const std::u16string& instancePath) {
  physicalDeviceObject->IoState->instancePath = instancePath;
}

std::u16string InstancePath(PDEVICE_OBJECT physicalDeviceObject) { return physicalDeviceObject->IoState->instancePath; }

PDEVICE_OBJECT ResolveUserPath(const std::string& userPath) {
  // The shortest accepted path has five characters, "\\.\X": the prefix and at least one character
  // of name.
  if (userPath.size() < 5 || userPath[0] != '\\' || userPath[1] != '\\' || userPath[3] != '\\') return nullptr;
  if (userPath[2] != '.' && userPath[2] != '?') return nullptr;
  std::u16string key = Utf16(userPath.substr(4));
  std::lock_guard<std::recursive_mutex> hold(ObjectLock());
  // A matching interface settles the answer: while it is disabled the path resolves to nothing and
  // the links are not tried.
  if (Interface* i = FindInterface(key)) return i->enabled ? i->physicalDevice : nullptr;
  if (Link* l = FindLink(key)) return FindNamedDevice(l->targetName);
  return nullptr;
}

std::vector<std::string> DeviceInterfacePaths(const GUID& interfaceClass, bool enabledOnly) {
  std::lock_guard<std::recursive_mutex> hold(ObjectLock());
  std::vector<std::string> paths;
  for (const auto& i : Interfaces())
    if (i.interfaceClass == interfaceClass && (i.enabled || !enabledOnly)) paths.push_back("\\\\?\\" + Narrow(i.name));
  return paths;
}

void RemoveDeviceInterfaces(PDEVICE_OBJECT physicalDeviceObject) {
  std::lock_guard<std::recursive_mutex> hold(ObjectLock());
  auto& all = Interfaces();
  for (auto it = all.begin(); it != all.end();) {
    if (it->physicalDevice == physicalDeviceObject)
      it = all.erase(it);
    else
      ++it;
  }
}

void DisableDeviceInterfaces(PDEVICE_OBJECT physicalDeviceObject) {
  std::lock_guard<std::recursive_mutex> hold(ObjectLock());
  for (auto& i : Interfaces())
    if (i.physicalDevice == physicalDeviceObject) i.enabled = false;
}

// DOS links stay, as they hold a device name and no pointer; IoDeleteSymbolicLink removes them.
void ForgetDeviceNames(PDEVICE_OBJECT deviceObject) { RemoveDeviceInterfaces(deviceObject); }

}  // namespace Machine::Io

using namespace Machine::Io;

NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING symbolicLinkName, PUNICODE_STRING deviceName) {
  Irql::RequireAtMost(PASSIVE_LEVEL, "IoCreateSymbolicLink");
  std::u16string key = LinkKey(FromUnicodeString(symbolicLinkName));
  if (key.empty()) return STATUS_OBJECT_PATH_NOT_FOUND;
  std::lock_guard<std::recursive_mutex> hold(ObjectLock());
  // ResolveUserPath looks up both tables with one key and tries interfaces first, so a link with
  // an interface's name would never be reached.
  if (FindLink(key) || FindInterface(key)) return STATUS_OBJECT_NAME_COLLISION;
  Links().push_back({key, FromUnicodeString(deviceName)});
  return STATUS_SUCCESS;
}

NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING symbolicLinkName) {
  Irql::RequireAtMost(PASSIVE_LEVEL, "IoDeleteSymbolicLink");
  std::u16string key = LinkKey(FromUnicodeString(symbolicLinkName));
  std::lock_guard<std::recursive_mutex> hold(ObjectLock());
  auto& links = Links();
  for (auto it = links.begin(); it != links.end(); ++it) {
    if (NamesEqual(it->name, key)) {
      links.erase(it);
      return STATUS_SUCCESS;
    }
  }
  return STATUS_OBJECT_NAME_NOT_FOUND;
}

NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT physicalDeviceObject, const GUID* interfaceClassGuid,
                                   PUNICODE_STRING referenceString, PUNICODE_STRING symbolicLinkName) {
  Irql::RequireAtMost(PASSIVE_LEVEL, "IoRegisterDeviceInterface");
  std::u16string instance = physicalDeviceObject ? physicalDeviceObject->IoState->instancePath : u"";
  if (instance.empty()) return STATUS_INVALID_DEVICE_REQUEST;
  // Instance "PCI\A\3" becomes "PCI#A#3#{guid}", and a reference string "ref" adds "\ref" to that.
  std::u16string key = instance;
  for (auto& c : key)
    if (c == u'\\') c = u'#';
  key += u"#" + FormatGuid(*interfaceClassGuid);
  std::u16string reference = FromUnicodeString(referenceString);
  if (!reference.empty()) key += u"\\" + reference;
  std::lock_guard<std::recursive_mutex> hold(ObjectLock());
  // Registering again keeps the existing entry with its enabled state and still hands out a new
  // copy of the name.
  if (!FindInterface(key)) Interfaces().push_back({key, physicalDeviceObject, *interfaceClassGuid, false});
  return CopyToPoolString(u"\\??\\" + key, symbolicLinkName);
}

NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING symbolicLinkName, BOOLEAN enable) {
  Irql::RequireAtMost(PASSIVE_LEVEL, "IoSetDeviceInterfaceState");
  std::u16string key = LinkKey(FromUnicodeString(symbolicLinkName));
  std::lock_guard<std::recursive_mutex> hold(ObjectLock());
  Interface* i = FindInterface(key);
  if (!i) return STATUS_OBJECT_NAME_NOT_FOUND;
  i->enabled = enable != FALSE;
  return STATUS_SUCCESS;
}
