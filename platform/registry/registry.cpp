// The registry in one text file. Its shape:
//
//   [HKEY_CURRENT_USER\Software\Brackwell\Vantrell\Main]
//   "MusicMode"=dword:00000001
//   "Title"=sz:"Vantrell\x00"
//   "WindowRect"=binary:0a 00 00 00 14 00 00 00 8a 02 00 00 f4 01 00 00
//
// Value names and text are quoted, with \" \\ and \xNN for any byte outside printable ASCII
// (code page 932 text included). In key names the bytes % [ ] \ and those outside printable
// ASCII are written %NN, so that a bare backslash always separates keys. A DWORD of four bytes
// is its value in hexadecimal; other data is a list of hexadecimal bytes.
//
// Every change locks the lock file beside the store, reads the store again, applies itself and
// replaces the store with a synced temporary file. Readers need no lock: the rename gives them
// either the old file or the new one, whole.
#include "platform/registry/registry.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace win {
namespace {

// A store beyond this is not ours to hold; reading stops there and writing refuses to grow past it.
constexpr size_t kMaxStoreBytes = size_t{64} << 20;

// Windows' own limits on key names and depth; they also bound what a hostile store can ask of us.
constexpr size_t kMaxKeyName = 255;
constexpr size_t kMaxKeyDepth = 512;

constexpr int kRootCount = 2;
const char* const kRootNames[kRootCount] = {"HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE"};

struct Value {
  std::string name;  // as first written
  DWORD type = REG_NONE;
  std::string data;
};

struct Key {
  int root = 0;
  std::vector<std::string> path;        // as first written
  std::map<std::string, Value> values;  // by folded name
};

// By KeyId: the root, then each folded name after a zero byte (names never hold one), so that
// a key sorts right before its subkeys and a prefix test finds them.
using Store = std::map<std::string, Key>;

// What an HKEY points at.
struct KeyObject {
  int root = 0;
  std::vector<std::string> path;
  REGSAM access = 0;
};

std::mutex g_mutex;  // the handle set, the file override, and changes within this process
std::unordered_set<const void*> g_handles;
std::string g_store_override;

bool IsLeadByte(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// ASCII letters fold to lower case; the second byte of a double-byte character stays as it is.
std::string Fold(const std::string& s) {
  std::string out = s;
  for (size_t i = 0; i < out.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    if (IsLeadByte(c)) {
      ++i;
    } else if (c >= 'A' && c <= 'Z') {
      out[i] = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

std::string KeyId(int root, const std::vector<std::string>& path, size_t count) {
  std::string id(1, static_cast<char>('0' + root));
  for (size_t i = 0; i < count; ++i) {
    id += '\0';
    id += Fold(path[i]);
  }
  return id;
}

// Splits a subkey path at its backslashes (one that is the second byte of a double-byte character
// belongs to the name). A single trailing backslash is allowed; an empty name is not.
bool SplitPath(const char* sub, std::vector<std::string>& out) {
  if (!sub) return true;
  std::string cur;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(sub);
  while (*p) {
    if (IsLeadByte(*p) && p[1]) {
      cur += static_cast<char>(p[0]);
      cur += static_cast<char>(p[1]);
      p += 2;
    } else if (*p == '\\') {
      if (cur.empty()) return false;
      out.push_back(cur);
      cur.clear();
      ++p;
    } else {
      cur += static_cast<char>(*p++);
    }
  }
  if (!cur.empty()) out.push_back(cur);
  if (out.size() > kMaxKeyDepth) return false;
  for (const std::string& name : out)
    if (name.size() > kMaxKeyName) return false;
  return true;
}

bool KeyExists(const Store& store, int root, const std::vector<std::string>& path) {
  if (path.empty()) return true;  // a root always exists
  std::string id = KeyId(root, path, path.size());
  if (store.count(id)) return true;
  // A key that only has subkeys has no section of its own.
  id += '\0';
  auto it = store.lower_bound(id);
  return it != store.end() && it->first.compare(0, id.size(), id) == 0;
}

// The names of a key as the store already spells them, the given spelling where it has none.
std::vector<std::string> Spelling(const Store& store, int root, const std::vector<std::string>& path) {
  std::vector<std::string> out = path;
  std::string id = KeyId(root, path, 0);
  for (size_t i = 1; i <= path.size(); ++i) {
    id += '\0';
    id += Fold(path[i - 1]);
    auto it = store.lower_bound(id);
    if (it != store.end() && it->first.compare(0, id.size(), id) == 0 &&
        (it->first.size() == id.size() || it->first[id.size()] == '\0') && it->second.path.size() >= i) {
      out[i - 1] = it->second.path[i - 1];
    }
  }
  return out;
}

Key& EnsureKey(Store& store, int root, const std::vector<std::string>& path) {
  std::string id = KeyId(root, path, path.size());
  auto it = store.find(id);
  if (it != store.end()) return it->second;
  Key key;
  key.root = root;
  key.path = Spelling(store, root, path);
  return store.emplace(id, std::move(key)).first->second;
}

// --- Text of the store -------------------------------------------------------------------------

const char kHex[] = "0123456789abcdef";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void AppendHex(std::string& out, unsigned char c) {
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

std::string Quote(const std::string& bytes) {
  std::string out = "\"";
  for (char ch : bytes) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c >= 0x20 && c < 0x7F) {
      out += ch;
    } else {
      out += "\\x";
      AppendHex(out, c);
    }
  }
  out += '"';
  return out;
}

// Reads the quoted text at s[pos]; pos ends past the closing quote.
bool Unquote(std::string_view s, size_t& pos, std::string& out) {
  if (pos >= s.size() || s[pos] != '"') return false;
  ++pos;
  while (pos < s.size()) {
    char c = s[pos++];
    if (c == '"') return true;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (pos >= s.size()) return false;
    char e = s[pos++];
    if (e == '\\' || e == '"') {
      out += e;
    } else if (e == 'x' && pos + 2 <= s.size() && HexDigit(s[pos]) >= 0 && HexDigit(s[pos + 1]) >= 0) {
      out += static_cast<char>(HexDigit(s[pos]) * 16 + HexDigit(s[pos + 1]));
      pos += 2;
    } else {
      return false;
    }
  }
  return false;
}

std::string EscapeKeyName(const std::string& name) {
  std::string out;
  for (char ch : name) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c >= 0x7F || c == '%' || c == '\\' || c == '[' || c == ']') {
      out += '%';
      AppendHex(out, c);
    } else {
      out += ch;
    }
  }
  return out;
}

bool UnescapeKeyName(std::string_view s, std::string& out) {
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size()) return false;
      int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
      if (hi < 0 || lo < 0) return false;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    if (c == '\0') return false;
    out += c;
  }
  return !out.empty() && out.size() <= kMaxKeyName;
}

struct TypeName {
  DWORD type;
  const char* name;
};
const TypeName kTypeNames[] = {{REG_NONE, "none"},     {REG_SZ, "sz"},       {REG_EXPAND_SZ, "expand_sz"},
                               {REG_BINARY, "binary"}, {REG_DWORD, "dword"}, {REG_MULTI_SZ, "multi_sz"}};

bool IsText(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

std::string ValueLine(const Value& v) {
  std::string out = Quote(v.name) + "=";
  const char* name = nullptr;
  for (const TypeName& t : kTypeNames)
    if (t.type == v.type) name = t.name;
  out += name ? std::string(name) : std::to_string(v.type);
  out += ':';
  if (IsText(v.type)) {
    out += Quote(v.data);
  } else if (v.type == REG_DWORD && v.data.size() == 4) {
    for (int i = 3; i >= 0; --i) AppendHex(out, static_cast<unsigned char>(v.data[i]));
  } else {
    for (size_t i = 0; i < v.data.size(); ++i) {
      if (i) out += ' ';
      AppendHex(out, static_cast<unsigned char>(v.data[i]));
    }
  }
  return out;
}

bool ParseType(std::string_view s, DWORD& type) {
  for (const TypeName& t : kTypeNames) {
    if (s.size() == std::strlen(t.name) && Fold(std::string(s)) == t.name) {
      type = t.type;
      return true;
    }
  }
  if (s.empty() || s.size() > 10) return false;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  if (n > 0xFFFFFFFFu) return false;
  type = static_cast<DWORD>(n);
  return true;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool ParseValueLine(std::string_view line, Value& v) {
  size_t pos = 0;
  while (pos < line.size() && IsBlank(line[pos])) ++pos;
  if (!Unquote(line, pos, v.name)) return false;
  while (pos < line.size() && IsBlank(line[pos])) ++pos;
  if (pos >= line.size() || line[pos] != '=') return false;
  ++pos;
  while (pos < line.size() && IsBlank(line[pos])) ++pos;
  size_t colon = line.find(':', pos);
  if (colon == std::string_view::npos || !ParseType(line.substr(pos, colon - pos), v.type)) return false;
  std::string_view data = TrimRight(line.substr(colon + 1));
  size_t start = 0;
  while (start < data.size() && IsBlank(data[start])) ++start;
  data.remove_prefix(start);
  if (!data.empty() && data[0] == '"') {
    size_t p = 0;
    return Unquote(data, p, v.data) && p == data.size();
  }
  if (v.type == REG_DWORD && data.size() == 8) {
    uint32_t n = 0;
    for (char c : data) {
      int d = HexDigit(c);
      if (d < 0) return false;
      n = n * 16 + static_cast<uint32_t>(d);
    }
    for (int i = 0; i < 4; ++i) v.data += static_cast<char>((n >> (8 * i)) & 0xFF);
    return true;
  }
  size_t i = 0;
  while (i < data.size()) {
    if (IsBlank(data[i])) {
      ++i;
      continue;
    }
    if (i + 2 > data.size() || HexDigit(data[i]) < 0 || HexDigit(data[i + 1]) < 0 ||
        (i + 2 < data.size() && !IsBlank(data[i + 2]))) {
      return false;
    }
    v.data += static_cast<char>(HexDigit(data[i]) * 16 + HexDigit(data[i + 1]));
    i += 2;
  }
  return true;
}

bool ParseHeader(std::string_view line, int& root, std::vector<std::string>& path) {
  line = TrimRight(line);
  if (line.size() < 2 || line.front() != '[' || line.back() != ']') return false;
  line = line.substr(1, line.size() - 2);
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    if (parts.size() > kMaxKeyDepth) return false;
    size_t bs = line.find('\\', start);
    parts.push_back(line.substr(start, bs == std::string_view::npos ? std::string_view::npos : bs - start));
    if (bs == std::string_view::npos) break;
    start = bs + 1;
  }
  root = -1;
  for (int r = 0; r < kRootCount; ++r)
    if (Fold(std::string(parts[0])) == Fold(kRootNames[r])) root = r;
  if (root < 0) return false;
  path.clear();
  for (size_t i = 1; i < parts.size(); ++i) {
    std::string name;
    if (!UnescapeKeyName(parts[i], name)) return false;
    path.push_back(std::move(name));
  }
  return true;
}

// Lines that do not read are passed over; values under a header that does not read go with it.
void Parse(std::string_view text, Store& store) {
  Key* current = nullptr;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    size_t first = 0;
    while (first < line.size() && IsBlank(line[first])) ++first;
    if (first == line.size() || line[first] == ';' || line[first] == '#') continue;
    if (line[first] == '[') {
      int root = 0;
      std::vector<std::string> path;
      current = ParseHeader(line.substr(first), root, path) ? &EnsureKey(store, root, path) : nullptr;
      continue;
    }
    Value v;
    if (!current || !ParseValueLine(line, v)) continue;
    std::string id = Fold(v.name);
    auto it = current->values.find(id);
    if (it != current->values.end()) {
      it->second.type = v.type;
      it->second.data = std::move(v.data);
    } else {
      current->values.emplace(std::move(id), std::move(v));
    }
  }
}

std::string Serialize(const Store& store) {
  std::string out = "; vtrl registry: [key], then \"name\"=type:data\n";
  for (const auto& [id, key] : store) {
    out += "\n[";
    out += kRootNames[key.root];
    for (const std::string& name : key.path) {
      out += '\\';
      out += EscapeKeyName(name);
    }
    out += "]\n";
    for (const auto& [vid, v] : key.values) {
      out += ValueLine(v);
      out += '\n';
    }
  }
  return out;
}

// --- The file ----------------------------------------------------------------------------------

// A missing store is an empty one; one that exists but cannot be read is a failure, so that a
// write does not replace it with nothing.
bool LoadStore(const std::string& file, Store& store) {
  int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  std::string text;
  char buf[65536];
  bool cut = false;
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return false;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
    if (text.size() >= kMaxStoreBytes) {
      cut = true;
      break;
    }
  }
  close(fd);
  // A line cut short could read as a shorter value; drop it.
  if (cut) text.erase(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n'));
  Parse(text, store);
  return true;
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string FolderOf(const std::string& file) {
  std::string dir = std::filesystem::path(file).parent_path().string();
  return dir.empty() ? std::string(".") : dir;
}

// Temporary files are the store's name, this infix and six characters from mkostemp.
constexpr std::string_view kTemporaryInfix = ".tmp.";

// A writer killed between making its temporary file and renaming it leaves the file behind.
// Writers hold the store's lock from before they make one until after they rename it, so while
// we hold it every temporary file of this store is stale.
void RemoveStaleTemporaries(const std::string& file) {
  const std::filesystem::path store(file);
  const std::string prefix = store.filename().string() + std::string(kTemporaryInfix);
  std::error_code ec;
  std::filesystem::directory_iterator it(FolderOf(file), ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    std::error_code ignored;
    if (it->is_regular_file(ignored)) std::filesystem::remove(it->path(), ignored);
  }
}

bool SaveStore(const std::string& file, const Store& store) {
  std::string text = Serialize(store);
  if (text.size() >= kMaxStoreBytes) return false;
  RemoveStaleTemporaries(file);
  std::string tmpl = file + std::string(kTemporaryInfix) + "XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, text) && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok) ok = rename(name.data(), file.c_str()) == 0;
  if (!ok) {
    unlink(name.data());
    return false;
  }
  int dir = open(FolderOf(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  return true;
}

class StoreLock {
 public:
  explicit StoreLock(const std::string& file) {
    fd_ = open((file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    while (flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~StoreLock() {
    if (fd_ < 0) return;
    flock(fd_, LOCK_UN);
    close(fd_);
  }
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Lock, read again, change, write, unlock. The change answers the call's result and says whether
// it changed anything worth writing.
LSTATUS Change(const std::function<LSTATUS(Store&, bool&)>& change) {
  std::string file = registry::StoreFile();
  std::lock_guard<std::mutex> guard(g_mutex);
  std::error_code ec;
  std::filesystem::create_directories(FolderOf(file), ec);
  StoreLock lock(file);
  if (!lock.held()) return ERROR_CANTWRITE;
  Store store;
  if (!LoadStore(file, store)) return ERROR_CANTREAD;
  bool changed = false;
  LSTATUS result = change(store, changed);
  if (changed && !SaveStore(file, store)) return ERROR_CANTWRITE;
  return result;
}

Store ReadStore() {
  Store store;
  if (!LoadStore(registry::StoreFile(), store)) store.clear();
  return store;
}

// --- Handles -----------------------------------------------------------------------------------

bool Resolve(HKEY h, KeyObject& out) {
  if (h == HKEY_CURRENT_USER || h == HKEY_LOCAL_MACHINE) {
    out.root = h == HKEY_CURRENT_USER ? 0 : 1;
    out.path.clear();
    out.access = KEY_ALL_ACCESS;
    return true;
  }
  std::lock_guard<std::mutex> guard(g_mutex);
  if (!h || !g_handles.count(h)) return false;
  out = *reinterpret_cast<const KeyObject*>(h);
  return true;
}

HKEY NewHandle(int root, std::vector<std::string> path, REGSAM access) {
  auto* obj = new KeyObject{root, std::move(path), access};
  std::lock_guard<std::mutex> guard(g_mutex);
  g_handles.insert(obj);
  return reinterpret_cast<HKEY>(obj);
}

const Value* FindValue(const Store& store, const KeyObject& key, LPCSTR name) {
  auto k = store.find(KeyId(key.root, key.path, key.path.size()));
  if (k == store.end()) return nullptr;
  auto v = k->second.values.find(Fold(name ? name : ""));
  return v == k->second.values.end() ? nullptr : &v->second;
}

// Shared by open and create: where hKey and lpSubKey lead, or an error.
LSTATUS Target(HKEY hKey, LPCSTR lpSubKey, KeyObject& base, std::vector<std::string>& path) {
  if (!Resolve(hKey, base)) return ERROR_INVALID_HANDLE;
  std::vector<std::string> sub;
  if (!SplitPath(lpSubKey, sub)) return ERROR_INVALID_PARAMETER;
  path = base.path;
  path.insert(path.end(), sub.begin(), sub.end());
  return ERROR_SUCCESS;
}

}  // namespace

LSTATUS RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  KeyObject base;
  std::vector<std::string> path;
  LSTATUS status = Target(hKey, lpSubKey, base, path);
  if (status != ERROR_SUCCESS) return status;
  if (path.size() == base.path.size()) {
    // No subkey: a root hands back itself, an open key a new handle to the same key.
    bool is_root = hKey == HKEY_CURRENT_USER || hKey == HKEY_LOCAL_MACHINE;
    *phkResult = is_root ? hKey : NewHandle(base.root, base.path, samDesired);
    return ERROR_SUCCESS;
  }
  Store store = ReadStore();
  if (!KeyExists(store, base.root, path)) return ERROR_FILE_NOT_FOUND;
  *phkResult = NewHandle(base.root, Spelling(store, base.root, path), samDesired);
  return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD, LPSTR, DWORD, REGSAM samDesired, LPSECURITY_ATTRIBUTES,
                        PHKEY phkResult, LPDWORD lpdwDisposition) {
  if (!phkResult || !lpSubKey) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  KeyObject base;
  std::vector<std::string> path;
  LSTATUS status = Target(hKey, lpSubKey, base, path);
  if (status != ERROR_SUCCESS) return status;
  bool created = false;
  {
    Store store = ReadStore();
    if (!KeyExists(store, base.root, path)) {
      status = Change([&](Store& s, bool& changed) {
        if (!KeyExists(s, base.root, path)) {
          EnsureKey(s, base.root, path);
          changed = created = true;
        }
        path = Spelling(s, base.root, path);
        return ERROR_SUCCESS;
      });
      if (status != ERROR_SUCCESS) return status;
    } else {
      path = Spelling(store, base.root, path);
    }
  }
  *phkResult = NewHandle(base.root, std::move(path), samDesired);
  if (lpdwDisposition) *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData) {
  KeyObject key;
  if (!Resolve(hKey, key)) return ERROR_INVALID_HANDLE;
  if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  if (!(key.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
  Store store = ReadStore();
  const Value* v = FindValue(store, key, lpValueName);
  if (!v) return ERROR_FILE_NOT_FOUND;
  if (lpType) *lpType = v->type;
  DWORD size = static_cast<DWORD>(v->data.size());
  if (lpData && *lpcbData < size) {
    *lpcbData = size;
    return ERROR_MORE_DATA;
  }
  if (lpData) std::memcpy(lpData, v->data.data(), size);
  if (lpcbData) *lpcbData = size;
  return ERROR_SUCCESS;
}

LSTATUS RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  KeyObject key;
  if (!Resolve(hKey, key)) return ERROR_INVALID_HANDLE;
  if (!lpData && cbData) return ERROR_INVALID_PARAMETER;
  if (!(key.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  Value value;
  value.name = lpValueName ? lpValueName : "";
  value.type = dwType;
  if (cbData) value.data.assign(reinterpret_cast<const char*>(lpData), cbData);
  return Change([&](Store& store, bool& changed) {
    Key& k = EnsureKey(store, key.root, key.path);
    std::string id = Fold(value.name);
    auto it = k.values.find(id);
    if (it != k.values.end()) {
      it->second.type = value.type;
      it->second.data = value.data;
    } else {
      k.values.emplace(id, value);
    }
    changed = true;
    return ERROR_SUCCESS;
  });
}

LSTATUS RegDeleteValueA(HKEY hKey, LPCSTR lpValueName) {
  KeyObject key;
  if (!Resolve(hKey, key)) return ERROR_INVALID_HANDLE;
  if (!(key.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  return Change([&](Store& store, bool& changed) {
    auto k = store.find(KeyId(key.root, key.path, key.path.size()));
    if (k == store.end()) return ERROR_FILE_NOT_FOUND;
    if (!k->second.values.erase(Fold(lpValueName ? lpValueName : ""))) return ERROR_FILE_NOT_FOUND;
    changed = true;
    return ERROR_SUCCESS;
  });
}

LSTATUS RegCloseKey(HKEY hKey) {
  if (hKey == HKEY_CURRENT_USER || hKey == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
  KeyObject* obj = nullptr;
  {
    std::lock_guard<std::mutex> guard(g_mutex);
    if (!hKey || !g_handles.erase(hKey)) return ERROR_INVALID_HANDLE;
    obj = reinterpret_cast<KeyObject*>(hKey);
  }
  delete obj;
  return ERROR_SUCCESS;
}

namespace registry {

std::string StoreFile() {
  {
    std::lock_guard<std::mutex> guard(g_mutex);
    if (!g_store_override.empty()) return g_store_override;
  }
  const char* env = std::getenv("WIN_REGISTRY_FILE");
  if (env && *env) return env;
  std::string base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    std::string home_dir = home && *home ? home : "";
    if (home_dir.empty()) {
      struct passwd pw;
      struct passwd* found = nullptr;
      char buf[4096];
      if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &found) == 0 && found && found->pw_dir)
        home_dir = found->pw_dir;
    }
    base = (home_dir.empty() ? std::string("/tmp") : home_dir) + "/.config";
  }
  return base + "/vtrl/registry.txt";
}

void SetStoreFile(const std::string& linux_path) {
  std::lock_guard<std::mutex> guard(g_mutex);
  g_store_override = linux_path;
}

}  // namespace registry

}  // namespace win
