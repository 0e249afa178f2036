#include "base/name_plan.h"

#include <algorithm>
#include <bit>
#include <new>
#include <type_traits>
#include <utility>

#include "base/paths.h"

namespace morvane::base {

namespace {

// Relative paths as UTF-8 text and back. A Windows path holds UTF-16, and
// its narrow forms use the ANSI code page, so there the text goes through
// char8_t; elsewhere the path's own bytes are the text.
#ifdef _WIN32
std::string path_text(const std::filesystem::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}
std::filesystem::path text_path(std::string&& s) { return std::filesystem::path(std::u8string(s.begin(), s.end())); }
#else
const std::string& path_text(const std::filesystem::path& p) { return p.native(); }
std::filesystem::path text_path(std::string&& s) { return std::filesystem::path(std::move(s)); }
#endif

// A sanitized path's separators: its components hold neither.
constexpr const char* kSeparators = "/\\";
constexpr char kSeparator = char(std::filesystem::path::preferred_separator);

// "{stem} ({n}){ext}" for a name, as the text before and after the
// number.
std::pair<std::string, std::string> numbered_parts(const std::string& name) {
  const std::filesystem::path p = text_path(std::string(name));
  std::string stem = path_text(p.stem()), ext = path_text(p.extension());
  if (stem.empty()) stem = name, ext.clear();
  return {stem + " (", ")" + ext};
}

size_t hash_of(uint32_t parent, std::string_view name) {
  return std::hash<std::string_view>{}(name) ^ (size_t(parent) * size_t(0x9E3779B97F4A7C15ull));
}

// The number in "{base} ({n}){rest}" at `open` (the space), if it is one
// the plan could have written: no leading zero, from 2 on.
std::optional<int> number_at(std::string_view name, size_t open) {
  const size_t first = open + 2;
  size_t end = first;
  while (end < name.size() && end - first < 10 && name[end] >= '0' && name[end] <= '9') ++end;
  if (end == first || end - first > 9 || end >= name.size() || name[end] != ')' || name[first] == '0')
    return std::nullopt;
  int n = 0;
  for (size_t i = first; i < end; ++i) n = n * 10 + (name[i] - '0');
  if (n < 2) return std::nullopt;
  return n;
}

}  // namespace

std::filesystem::path numbered_name(const std::filesystem::path& rel, int n) {
  auto [head, tail] = numbered_parts(std::string(path_text(rel)));
  return text_path(head + std::to_string(n) + tail);
}

NamePlan::NamePlan(std::function<bool(const std::filesystem::path&)> exists, Fold fold)
    : exists_(std::move(exists)), fold_(std::move(fold)) {
  static_assert(std::is_trivially_destructible_v<Node> && std::is_trivially_destructible_v<Numbering>);
}

std::string_view NamePlan::keep(std::string_view s) {
  if (s.empty()) return {};
  char* copy = static_cast<char*>(arena_.allocate(s.size(), 1));
  std::copy(s.begin(), s.end(), copy);
  return {copy, s.size()};
}

std::string NamePlan::folded(std::string_view name) const {
  std::string f(name);
  if (fold_) fold_(f);
  return f;
}

std::string NamePlan::numbered(const Numbering& n, int number) const {
  std::string s;
  s.reserve(n.head.size() + 10 + n.tail.size());
  s.append(n.head).append(std::to_string(number)).append(n.tail);
  return s;
}

std::optional<Placement> NamePlan::place(std::string_view stored_name, bool is_dir) {
  std::optional<std::filesystem::path> clean = sanitize_entry_path(stored_name);
  Placement p;
  bool free_base = false;
  uint32_t parent = 0;
  // The path is taken apart as text: a path object of many levels keeps one
  // object per level, and copies of it cost as many allocations.
  std::string_view folder;  // the path up to its last separator
  std::string name;         // the last component, as spelt
  if (!clean) {
    // A folder that reduces to nothing is the output folder itself.
    if (is_dir) return std::nullopt;
    p.rel = "unnamed";
    name = "unnamed";
    free_base = true;
  } else {
    p.rel = std::move(*clean);
  }
  const auto& text = path_text(p.rel);
  if (!free_base) {
    const size_t last = text.find_last_of(kSeparators);
    if (last != std::string::npos) folder = std::string_view(text).substr(0, last);
    name = text.substr(last == std::string::npos ? 0 : last + 1);
    parent = folder_of(folder);
  }
  const std::string key = folded(name);
  Node& base = find_or_add(parent, key);
  if (!free_base) {
    // A folded place keeps its stored name: the spelling of its folders may
    // differ from a later entry's.
    const bool stored_is_place = !fold_ && text == stored_name;
    if (base.state == State::Released || (base.state == State::Passed && !handed_out(parent, key))) {
      take(base, stored_name, stored_is_place, is_dir);
      return p;
    }
    // The same stored name again (a later copy in a tar stream) takes the
    // same place, as do folders that merge. A place with the same parent
    // and name has the same path, so a stored name that is its place's
    // path matches one that is too.
    if (base.state == State::Taken &&
        ((base.stored_is_place ? stored_is_place : std::string_view(base.stored, base.stored_size) == stored_name) ||
         (is_dir && base.is_dir))) {
      p.again = true;
      return p;
    }
  }
  p.renamed = true;
  Numbering* numbering = base.numbering;
  while (numbering && numbering->base != name) numbering = numbering->other;
  if (!numbering) {
    const auto [head, tail] = numbered_parts(name);
    numbering = ::new (arena_.allocate(sizeof(Numbering), alignof(Numbering)))
        Numbering{0, keep(name), keep(head), keep(tail), base.numbering};
    base.numbering = numbering;
  }
  const std::string prefix = folder.empty() ? std::string() : std::string(folder) + char(kSeparator);
  for (int n = std::max(numbering->next, free_base ? 1 : 2);; ++n) {
    std::string candidate = n == 1 ? name : numbered(*numbering, n);
    const std::string candidate_key = folded(candidate);
    const size_t hash = hash_of(parent, candidate_key);
    Node* node = find(parent, candidate_key, hash);
    if (node && node->state == State::Taken) continue;
    // A numbered name is made from one base alone (its number and what
    // follows it are found again from the name), so only the other
    // spellings of this base can have handed it out.
    if (!node || node->state == State::Passed) {
      bool other = false;
      for (const Numbering* o = base.numbering; o && !other; o = o->other)
        other = o != numbering && n < o->next && folded(numbered(*o, n)) == candidate_key;
      if (other) continue;
    }
    std::filesystem::path rel = text_path(prefix + candidate);
    if (exists_ && exists_(rel)) {
      // Not ours to give: a later entry of this stored name must not take
      // the place of a file already on disk, though an entry of that very
      // name may.
      (node ? *node : add(parent, candidate_key, hash)).state = State::Released;
      continue;
    }
    // A numbered file needs no node of its own unless its name has one:
    // the numbering says it was handed out.
    if (n == 1 || is_dir || node) take(node ? *node : add(parent, candidate_key, hash), {}, false, is_dir);
    numbering->next = n + 1;
    p.rel = std::move(rel);
    return p;
  }
}

void NamePlan::take(Node& node, std::string_view stored_name, bool stored_is_place, bool is_dir) {
  // Copies first: a failed allocation leaves the node as it was.
  const std::string_view stored = stored_is_place ? std::string_view() : keep(stored_name);
  node.stored = stored.data();
  node.stored_size = uint32_t(stored.size());
  node.stored_is_place = stored_is_place;
  node.is_dir = is_dir;
  node.state = State::Taken;
}

uint32_t NamePlan::folder_of(std::string_view folder) {
  if (folder.empty()) return 0;
  if (folder == last_parent_) return last_parent_id_;
  uint32_t id = 0;
  for (size_t from = 0; from <= folder.size();) {
    size_t end = folder.find_first_of(kSeparators, from);
    if (end == std::string_view::npos) end = folder.size();
    Node& node = find_or_add(id, folded(folder.substr(from, end - from)));
    if (node.folder == kNoFolder) node.folder = folders_++;
    id = node.folder;
    from = end + 1;
  }
  last_parent_ = folder;
  last_parent_id_ = id;
  return id;
}

bool NamePlan::handed_out(uint32_t parent, std::string_view key) const {
  // Each " ({n})" in the name may be where a base put its number.
  for (size_t open = key.find(" ("); open != std::string_view::npos; open = key.find(" (", open + 1)) {
    const std::optional<int> number = number_at(key, open);
    if (!number) continue;
    std::string base_key(key.substr(0, open));
    base_key.append(key.substr(key.find(')', open) + 1));
    const Node* base = find(parent, base_key, hash_of(parent, base_key));
    if (!base) continue;
    for (const Numbering* n = base->numbering; n; n = n->other)
      if (*number < n->next && folded(numbered(*n, *number)) == key) return true;
  }
  return false;
}

NamePlan::Node* NamePlan::find(uint32_t parent, std::string_view key, size_t hash) const {
  if (slots_.empty()) return nullptr;
  const size_t mask = slots_.size() - 1;
  for (size_t s = hash & mask;; s = (s + 1) & mask) {
    const Slot& slot = slots_[s];
    if (!slot.node) return nullptr;
    if (slot.hash == hash && slot.node->parent == parent && slot.node->folded() == key) return slot.node;
  }
}

NamePlan::Node& NamePlan::add(uint32_t parent, std::string_view key, size_t hash) {
  if ((used_ + 1) * 2 > slots_.size()) grow(slots_.empty() ? 1024 : slots_.size() * 2);
  const std::string_view name = keep(key);
  Node* node = ::new (arena_.allocate(sizeof(Node), alignof(Node)))
      Node{name.data(), nullptr, uint32_t(name.size()), 0, parent, kNoFolder, nullptr, State::Passed, false, false};
  const size_t mask = slots_.size() - 1;
  size_t s = hash & mask;
  while (slots_[s].node) s = (s + 1) & mask;
  slots_[s] = Slot{hash, node};
  ++used_;
  return *node;
}

NamePlan::Node& NamePlan::find_or_add(uint32_t parent, std::string_view key) {
  const size_t hash = hash_of(parent, key);
  if (Node* node = find(parent, key, hash)) return *node;
  return add(parent, key, hash);
}

void NamePlan::expect(uint64_t names) {
  // The count is the archive's word, and names numbered in a row take no
  // room: only a modest table is reserved up front (a large, nearly empty
  // one costs a cache miss per lookup).
  constexpr uint64_t kMostReserved = uint64_t(1) << 12;
  const size_t want = std::bit_ceil(size_t(std::min(names, kMostReserved)) * 2);
  if (want > slots_.size()) grow(want);
}

void NamePlan::grow(size_t slots) {
  std::vector<Slot> old(slots, Slot{0, nullptr});
  old.swap(slots_);
  const size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (!slot.node) continue;
    size_t s = slot.hash & mask;
    while (slots_[s].node) s = (s + 1) & mask;
    slots_[s] = slot;
  }
}

std::string would_be_saved_as(std::string_view shown, const Placement& place) {
  return std::string(shown) + " (would be saved as " + path_text(place.rel) + ")";
}

}  // namespace morvane::base
