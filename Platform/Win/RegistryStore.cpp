/*
 * Holds a registry in memory as a tree of named keys with typed values, and saves it to or loads
 * it from a text file. Callers keep KeyRefs to nodes, so a key taken out of the tree lives on,
 * marked deleted, and operations on its contents answer STATUS_KEY_DELETED. Opening and creating
 * both go through Walk, which matches names without regard to case. One mutex guards the shared
 * tree: the public functions take it, and the helpers in the unnamed namespace do not.
 */
#include "Win/RegistryStore.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "Win/Strings.h"

namespace RegistryStore {

struct KeyNode {
  std::u16string name;
  // Weak, because the parent already owns its children; a strong link back would form a cycle that
  // is never freed.
  std::weak_ptr<KeyNode> parent;
  std::vector<KeyRef> children;  // sorted by upper-cased name
  std::vector<Value> values;     // in order of creation
  bool deleted = false;
  bool permanent = false;  // stands behind a predefined handle
};

namespace {

std::mutex g_lock;
// Null until first use, and replaced as a whole by Load and ResetForTest. Go through Root() to be
// sure it exists.
KeyRef g_root;

constexpr const char* kFileMagic = "LumoRegistry 1";

const char16_t* const kStandardKeys[] = {
    u"Machine\\Software\\Classes",
    u"Machine\\System\\CurrentControlSet\\Services",
    u"User\\.DEFAULT\\Software",
    u"User\\CurrentUser\\Software",
};
// Seed looks these up without creating them, so each must be a key on one of the standard paths
// above. DeleteKey refuses them.
const char16_t* const kPermanentKeys[] = {u"Machine", u"User", u"Machine\\Software\\Classes", u"User\\.DEFAULT",
                                          u"User\\CurrentUser"};

bool NameLess(const std::u16string& a, const std::u16string& b) {
  return WinStrings::UpperCase(a) < WinStrings::UpperCase(b);
}

// Splits a path into components; false on an empty component.
bool Split(const std::u16string& path, std::vector<std::u16string>* parts) {
  parts->clear();
  // No components: the path names the base key itself.
  if (path.empty()) return true;
  size_t start = path[0] == u'\\' ? 1 : 0;
  if (start == path.size()) return false;
  // The comparison includes the end so that a trailing backslash is caught: in "A\" start reaches
  // 2, the length, the component is empty and the path is refused. For "A" start also becomes 2,
  // past the length of 1, and the loop ends.
  while (start <= path.size()) {
    size_t end = path.find(u'\\', start);
    if (end == std::u16string::npos) end = path.size();
    if (end == start || end - start > kMaxKeyNameChars) return false;
    parts->push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

KeyRef FindChild(const KeyRef& key, const std::u16string& name) {
  for (const auto& child : key->children)
    if (WinStrings::EqualNoCase(child->name, name)) return child;
  return nullptr;
}

KeyRef AddChild(const KeyRef& key, const std::u16string& name) {
  auto child = std::make_shared<KeyNode>();
  child->name = name;
  child->parent = key;
  // Keeps children sorted, which fixes the order of enumeration. It does not look for duplicates:
  // callers try FindChild first.
  auto at = std::lower_bound(key->children.begin(), key->children.end(), name,
                             [](const KeyRef& k, const std::u16string& n) { return NameLess(k->name, n); });
  key->children.insert(at, child);
  return child;
}

// The pointer goes into the key's vector, so use it before values are added or erased and while
// the lock is held.
Value* FindValue(const KeyRef& key, const std::u16string& name) {
  for (auto& v : key->values)
    if (WinStrings::EqualNoCase(v.name, name)) return &v;
  return nullptr;
}

// The key the path starts from, and the components still to walk. Caller holds the lock.
NTSTATUS Start(const KeyRef& base, const std::u16string& path, KeyRef* from, std::vector<std::u16string>* parts) {
  if (!Split(path, parts)) return STATUS_OBJECT_NAME_INVALID;
  bool absolute = !path.empty() && path[0] == u'\\';
  // An absolute path ignores the base; a relative one without a base starts at the root. This
  // reads g_root directly, so Root() must have run, except for a relative path with a base, which
  // is how Seed can work on a tree not yet installed.
  if (absolute || !base) {
    *from = g_root;
    if (absolute) {
      // The first component must be the root's own name and is then dropped: "\Registry\Machine"
      // leaves "Machine". It exists, since Split refuses a lone backslash.
      if (!WinStrings::EqualNoCase(parts->front(), g_root->name)) return STATUS_OBJECT_NAME_NOT_FOUND;
      parts->erase(parts->begin());
    }
  } else {
    *from = base;
  }
  if ((*from)->deleted) return STATUS_KEY_DELETED;
  return STATUS_SUCCESS;
}

// Follows the path one component at a time, adding missing keys if allowed. With createParents
// false and both parts of "A\B" missing, it fails at A and adds nothing; if only B is missing, B
// is made. The key is written only on success.
NTSTATUS Walk(const KeyRef& base, const std::u16string& path, bool create, bool createParents, KeyRef* key,
              bool* created) {
  KeyRef at;
  std::vector<std::u16string> parts;
  NTSTATUS status = Start(base, path, &at, &parts);
  if (!NT_SUCCESS(status)) return status;
  bool made = false;
  for (size_t i = 0; i < parts.size(); ++i) {
    KeyRef next = FindChild(at, parts[i]);
    if (!next) {
      bool last = i + 1 == parts.size();
      if (!create || (!last && !createParents)) return STATUS_OBJECT_NAME_NOT_FOUND;
      next = AddChild(at, parts[i]);
      // Reports a new key only for the last component, not for parents made on the way.
      made = last;
    }
    at = next;
  }
  *key = at;
  if (created) *created = made;
  return STATUS_SUCCESS;
}

KeyRef NewTree() {
  auto root = std::make_shared<KeyNode>();
  root->name = u"REGISTRY";
  root->permanent = true;
  return root;
}

// Adds the standard keys a fresh machine has and marks the predefined ones.
void Seed(const KeyRef& root) {
  KeyRef key;
  // Existing keys are simply walked through, so seeding a loaded tree adds what is missing and
  // leaves its values alone.
  for (const char16_t* path : kStandardKeys) Walk(root, path, true, true, &key, nullptr);
  for (const char16_t* path : kPermanentKeys)
    if (NT_SUCCESS(Walk(root, path, false, false, &key, nullptr))) key->permanent = true;
}

// Used when the whole tree is replaced: references still held by callers are then refused instead
// of changing a tree nobody can reach.
void MarkDeleted(const KeyRef& key) {
  key->deleted = true;
  for (const auto& child : key->children) MarkDeleted(child);
}

KeyRef& Root() {
  if (!g_root) {
    g_root = NewTree();
    Seed(g_root);
  }
  return g_root;
}

// --- file form: one record per line, names escaped and last on their line ---

std::string Escape(const std::u16string& name) {
  std::string out;
  // A line break in a name would split its record in two. Backslashes are doubled so that Unescape
  // can tell a real one from an escape.
  for (char c : WinStrings::Narrow(name)) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

bool Unescape(const std::string& text, std::u16string* name) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    // A backslash with nothing after it is malformed.
    if (++i == text.size()) return false;
    if (text[i] == '\\') out += '\\';
    else if (text[i] == 'n') out += '\n';
    else if (text[i] == 'r') out += '\r';
    else return false;
  }
  *name = WinStrings::Widen(out);
  return true;
}

// Writes a key, then its values, then its children one level deeper. The reader depends on this
// order: a value line belongs to the last key line before it.
void WriteKey(std::ostream& out, const KeyRef& key, int depth) {
  out << "K " << depth << ' ' << Escape(key->name) << '\n';
  for (const auto& v : key->values) {
    // A value "Start" of type 4 holding the bytes 1, 0, 0, 0 becomes "V 4 01000000 Start"; a dash
    // stands for no data.
    out << "V " << v.type << ' ';
    if (v.data.empty()) out << '-';
    char hex[3];
    for (BYTE b : v.data) {
      snprintf(hex, sizeof hex, "%02x", b);
      out << hex;
    }
    out << ' ' << Escape(v.name) << '\n';
  }
  for (const auto& child : key->children) WriteKey(out, child, depth + 1);
}

bool ParseHex(const std::string& text, std::vector<BYTE>* data) {
  data->clear();
  if (text == "-") return true;
  if (text.size() % 2) return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    unsigned v;
    // Both characters are tested first because sscanf alone would also accept a single digit,
    // leading space or a sign.
    if (!isxdigit(static_cast<unsigned char>(text[i])) || !isxdigit(static_cast<unsigned char>(text[i + 1])) ||
        sscanf(text.c_str() + i, "%2x", &v) != 1)
      return false;
    data->push_back(static_cast<BYTE>(v));
  }
  return true;
}

// Splits off the first space-separated field of `line`; the rest may hold spaces.
bool NextField(std::string* line, std::string* field) {
  // A value with an empty name still parses, because its line ends with the space that follows the
  // data.
  size_t space = line->find(' ');
  if (space == std::string::npos) return false;
  *field = line->substr(0, space);
  line->erase(0, space + 1);
  return true;
}

bool ParseKeyLine(std::string line, std::vector<KeyRef>* stack, KeyRef* root) {
  std::string depthText;
  std::u16string name;
  if (!NextField(&line, &depthText) || !Unescape(line, &name) || name.empty()) return false;
  char* end = nullptr;
  long depth = strtol(depthText.c_str(), &end, 10);
  // A key may be at most one level below the key before it.
  if (depthText.empty() || *end || depth < 0 || static_cast<size_t>(depth) > stack->size()) return false;
  // The stack holds the path to the last key read, indexed by depth. After a key at depth 2 it has
  // three entries; a line at depth 1 cuts it to one, leaving the root as parent.
  stack->resize(depth);
  if (depth == 0) {
    // Only one root per file.
    if (*root) return false;
    *root = NewTree();
    (*root)->name = name;
    stack->push_back(*root);
    return true;
  }
  // Names differing only in case count as duplicates too; lookups could never tell them apart.
  if (FindChild(stack->back(), name)) return false;
  stack->push_back(AddChild(stack->back(), name));
  return true;
}

bool ParseValueLine(std::string line, const std::vector<KeyRef>& stack) {
  std::string typeText, hex;
  Value v;
  if (stack.empty() || !NextField(&line, &typeText) || !NextField(&line, &hex) || !Unescape(line, &v.name))
    return false;
  char* end = nullptr;
  unsigned long type = strtoul(typeText.c_str(), &end, 10);
  if (typeText.empty() || *end || !ParseHex(hex, &v.data)) return false;
  v.type = static_cast<DWORD>(type);
  if (FindValue(stack.back(), v.name)) return false;
  stack.back()->values.push_back(std::move(v));
  return true;
}

// One bad line rejects the whole file, so a damaged file never yields half a tree. A file with
// only the magic line gives null as well.
KeyRef Parse(std::istream& in) {
  std::string line;
  if (!std::getline(in, line) || line != kFileMagic) return nullptr;
  std::vector<KeyRef> stack;
  KeyRef root;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    if (line.size() < 2 || line[1] != ' ') return nullptr;
    bool ok = line[0] == 'K'   ? ParseKeyLine(line.substr(2), &stack, &root)
              : line[0] == 'V' ? ParseValueLine(line.substr(2), stack)
                               : false;
    if (!ok) return nullptr;
  }
  return root;
}

}  // namespace

NTSTATUS OpenKey(const KeyRef& base, const std::u16string& path, KeyRef* key) {
  std::lock_guard<std::mutex> hold(g_lock);
  // Makes sure the tree exists before Start reads g_root.
  Root();
  return Walk(base, path, false, false, key, nullptr);
}

NTSTATUS CreateKey(const KeyRef& base, const std::u16string& path, bool createParents, KeyRef* key, bool* created) {
  std::lock_guard<std::mutex> hold(g_lock);
  Root();
  return Walk(base, path, true, createParents, key, created);
}

NTSTATUS DeleteKey(const KeyRef& key) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (key->deleted) return STATUS_KEY_DELETED;
  KeyRef parent = key->parent.lock();
  // Only leaves can go, so a subtree must be deleted from the bottom up. The root is refused for
  // having no parent.
  if (key->permanent || !parent || !key->children.empty()) return STATUS_CANNOT_DELETE;
  auto& siblings = parent->children;
  siblings.erase(std::remove(siblings.begin(), siblings.end(), key), siblings.end());
  key->deleted = true;
  return STATUS_SUCCESS;
}

NTSTATUS SetValue(const KeyRef& key, const std::u16string& name, DWORD type, const void* data, size_t bytes) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (key->deleted) return STATUS_KEY_DELETED;
  if (name.size() > kMaxValueNameChars) return STATUS_OBJECT_NAME_INVALID;
  const auto* p = static_cast<const BYTE*>(data);
  // Null data stores an empty value, whatever the byte count says.
  std::vector<BYTE> bytesCopy(p, p + (p ? bytes : 0));
  // Overwriting keeps the value's place in the order and the spelling its name was created with.
  if (Value* v = FindValue(key, name)) {
    v->type = type;
    v->data = std::move(bytesCopy);
    return STATUS_SUCCESS;
  }
  key->values.push_back(Value{name, type, std::move(bytesCopy)});
  return STATUS_SUCCESS;
}

NTSTATUS QueryValue(const KeyRef& key, const std::u16string& name, Value* value) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (key->deleted) return STATUS_KEY_DELETED;
  Value* v = FindValue(key, name);
  if (!v) return STATUS_OBJECT_NAME_NOT_FOUND;
  *value = *v;
  return STATUS_SUCCESS;
}

NTSTATUS DeleteValue(const KeyRef& key, const std::u16string& name) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (key->deleted) return STATUS_KEY_DELETED;
  for (auto it = key->values.begin(); it != key->values.end(); ++it) {
    if (WinStrings::EqualNoCase(it->name, name)) {
      // Later values move down one index, so a caller that deletes while enumerating should stay
      // at the same index or work from the end.
      key->values.erase(it);
      return STATUS_SUCCESS;
    }
  }
  return STATUS_OBJECT_NAME_NOT_FOUND;
}

NTSTATUS EnumerateKey(const KeyRef& key, DWORD index, std::u16string* name) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (key->deleted) return STATUS_KEY_DELETED;
  // Indexes follow the current sorted order; keys added or deleted between calls shift them.
  if (index >= key->children.size()) return STATUS_NO_MORE_ENTRIES;
  *name = key->children[index]->name;
  return STATUS_SUCCESS;
}

NTSTATUS EnumerateValue(const KeyRef& key, DWORD index, Value* value) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (key->deleted) return STATUS_KEY_DELETED;
  if (index >= key->values.size()) return STATUS_NO_MORE_ENTRIES;
  *value = key->values[index];
  return STATUS_SUCCESS;
}

NTSTATUS QueryKeyInfo(const KeyRef& key, KeyInfo* info) {
  std::lock_guard<std::mutex> hold(g_lock);
  if (key->deleted) return STATUS_KEY_DELETED;
  KeyInfo out;
  out.subKeys = static_cast<DWORD>(key->children.size());
  // Name lengths are in UTF-16 units without a terminator, while data sizes are in bytes.
  for (const auto& child : key->children)
    out.maxSubKeyChars = std::max<DWORD>(out.maxSubKeyChars, static_cast<DWORD>(child->name.size()));
  out.values = static_cast<DWORD>(key->values.size());
  for (const auto& v : key->values) {
    out.maxValueNameChars = std::max<DWORD>(out.maxValueNameChars, static_cast<DWORD>(v.name.size()));
    out.maxValueBytes = std::max<DWORD>(out.maxValueBytes, static_cast<DWORD>(v.data.size()));
  }
  *info = out;
  return STATUS_SUCCESS;
}

std::u16string KeyName(const KeyRef& key) {
  std::lock_guard<std::mutex> hold(g_lock);
  return key->name;
}

std::u16string KeyPath(const KeyRef& key) {
  std::lock_guard<std::mutex> hold(g_lock);
  std::u16string path;
  // Builds the path from the key upwards: "\Software", "\Machine\Software",
  // "\REGISTRY\Machine\Software". DeleteKey leaves the parent link in place, so a deleted key
  // still has a path while its ancestors exist.
  for (KeyRef at = key; at; at = at->parent.lock()) path = u"\\" + at->name + path;
  return path;
}

bool IsDeleted(const KeyRef& key) {
  std::lock_guard<std::mutex> hold(g_lock);
  return key->deleted;
}

bool Save(const std::string& hostPath) {
  std::ostringstream text;
  {
    // The lock covers only building the text; the disk is written after it is released.
    std::lock_guard<std::mutex> hold(g_lock);
    text << kFileMagic << '\n';
    WriteKey(text, Root(), 0);
  }
  // Written beside the target and renamed over it, so a failed save leaves the old file whole.
  std::string temp = hostPath + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text.str();
    // Pushes buffered bytes out now, so that a write error shows before the rename replaces the
    // old file.
    out.flush();
    if (!out) {
      std::remove(temp.c_str());
      return false;
    }
  }
  if (std::rename(temp.c_str(), hostPath.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

bool Load(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  if (!in) return false;
  // Parsing and seeding work on a private tree, so a missing or malformed file leaves the current
  // registry as it was.
  KeyRef tree = Parse(in);
  if (!tree || !WinStrings::EqualNoCase(tree->name, u"REGISTRY")) return false;
  tree->name = u"REGISTRY";
  // Permanent marks are not saved in the file; this line and Seed restore them.
  tree->permanent = true;
  Seed(tree);
  std::lock_guard<std::mutex> hold(g_lock);
  // Keys opened before the load are refused from here on and must be opened again.
  if (g_root) MarkDeleted(g_root);
  g_root = tree;
  return true;
}

void ResetForTest() {
  std::lock_guard<std::mutex> hold(g_lock);
  if (g_root) MarkDeleted(g_root);
  g_root = NewTree();
  Seed(g_root);
}

std::vector<BYTE> StringData(const std::u16string& text) {
  // Includes the terminating zero: "ab" takes 6 bytes.
  std::vector<BYTE> data((text.size() + 1) * sizeof(char16_t), 0);
  std::memcpy(data.data(), text.data(), text.size() * sizeof(char16_t));
  return data;
}

// Each string gets its own zero and StringData adds the one that ends the list: "a" and "b" give 5
// characters, 10 bytes. No strings at all gives a single zero.
std::vector<BYTE> MultiStringData(const std::vector<std::u16string>& texts) {
  std::u16string all;
  for (const auto& t : texts) {
    all += t;
    all += u'\0';
  }
  return StringData(all);
}

std::vector<BYTE> DwordData(DWORD value) {
  std::vector<BYTE> data(sizeof value);
  std::memcpy(data.data(), &value, sizeof value);
  return data;
}

std::u16string StringFromData(const std::vector<BYTE>& data) {
  // An odd last byte is dropped: 5 bytes make 2 characters. Data without a zero is taken whole.
  std::u16string text(data.size() / sizeof(char16_t), u'\0');
  std::memcpy(text.data(), data.data(), text.size() * sizeof(char16_t));
  size_t end = text.find(u'\0');
  if (end != std::u16string::npos) text.resize(end);
  return text;
}

std::vector<std::u16string> MultiStringFromData(const std::vector<BYTE>& data) {
  std::u16string all(data.size() / sizeof(char16_t), u'\0');
  std::memcpy(all.data(), data.data(), all.size() * sizeof(char16_t));
  std::vector<std::u16string> texts;
  size_t start = 0;
  // A missing final zero is tolerated, but an empty string in the middle ends the list, so strings
  // after it are not read back.
  while (start < all.size()) {
    size_t end = all.find(u'\0', start);
    if (end == std::u16string::npos) end = all.size();
    if (end == start) break;  // the empty string ends the list
    texts.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return texts;
}

}  // namespace RegistryStore
