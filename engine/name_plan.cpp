#include "engine/name_plan.h"

#include <algorithm>
#include <bit>
#include <new>
#include <type_traits>
#include <utility>

#include "engine/paths.h"

namespace morvane::vault {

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

// "name (2).ext" for the n-th try of `rel`'s last component.
// "{stem} ({n}){ext}" beside `rel`, as the text before and after the
// number: split once, not for every number tried.
std::pair<std::string, std::string> numbered_parts(const std::filesystem::path& rel) {
  std::string stem = path_text(rel.stem()), ext = path_text(rel.extension());
  if (stem.empty()) stem = path_text(rel.filename()), ext.clear();
  std::string head = path_text(rel.parent_path() / text_path(std::move(stem)));
  return {head + " (", ")" + ext};
}

}  // namespace

std::filesystem::path numbered_name(const std::filesystem::path& rel, int n) {
  auto [head, tail] = numbered_parts(rel);
  return text_path(head + std::to_string(n) + tail);
}

NamePlan::NamePlan(std::function<bool(const std::filesystem::path&)> exists, Fold fold)
    : exists_(std::move(exists)),
      fold_(std::move(fold)),
      next_number_(*::new (arena_.allocate(sizeof(NumberMap), alignof(NumberMap))) NumberMap(&arena_)) {
  static_assert(std::is_trivially_destructible_v<NumberMap::value_type>);
}

std::string_view NamePlan::keep(std::string_view s) {
  if (s.empty()) return {};
  char* copy = static_cast<char*>(arena_.allocate(s.size(), 1));
  std::copy(s.begin(), s.end(), copy);
  return {copy, s.size()};
}

std::optional<Placement> NamePlan::place(std::string_view stored_name, bool is_dir) {
  std::optional<std::filesystem::path> clean = sanitize_entry_path(stored_name);
  Placement p;
  bool free_base = false;
  if (!clean) {
    // A folder that reduces to nothing is the output folder itself.
    if (is_dir) return std::nullopt;
    p.rel = "unnamed";
    free_base = true;
  } else {
    p.rel = std::move(*clean);
    auto [t, added] = remember(path_text(p.rel), stored_name, is_dir);
    if (added) return p;
    // The same stored name again (a later copy in a tar stream) takes the
    // same place, as do folders that merge.
    if ((t->stored_is_key ? t->place : t->stored) == stored_name || (is_dir && t->is_dir)) {
      p.again = true;
      return p;
    }
  }
  p.renamed = true;
  const std::string base = path_text(p.rel);
  auto number_it = next_number_.find(std::string_view(base));
  if (number_it == next_number_.end()) {
    const auto [head, tail] = numbered_parts(p.rel);
    number_it = next_number_.emplace(keep(base), Numbering{0, keep(head), keep(tail)}).first;
  }
  Numbering& numbering = number_it->second;
  for (int n = std::max(numbering.next, free_base ? 1 : 2);; ++n) {
    std::string candidate = base;
    if (n != 1) (candidate = numbering.head).append(std::to_string(n)).append(numbering.tail);
    auto [t, added] = remember(candidate, stored_name, is_dir);
    if (!added) continue;
    if (exists_ && exists_(text_path(std::string(candidate)))) {
      // Not ours to give: a later entry of this stored name must not take
      // the place of a file already on disk.
      t->released = true;
      continue;
    }
    p.rel = text_path(std::move(candidate));
    numbering.next = n + 1;
    return p;
  }
}

void NamePlan::expect(uint64_t names) {
  // The count is the archive's word: a bound keeps a false one from
  // reserving more than a real table of that many names would use anyway.
  constexpr uint64_t kMostReserved = uint64_t(1) << 22;
  const size_t want = std::bit_ceil(size_t(std::min(names, kMostReserved)) * 2);
  if (want > slots_.size()) grow(want);
}

void NamePlan::grow(size_t slots) {
  std::vector<Slot> old(slots, Slot{0, nullptr});
  old.swap(slots_);
  const size_t mask = slots_.size() - 1;
  for (const Slot& slot : old) {
    if (!slot.taken) continue;
    size_t s = slot.hash & mask;
    while (slots_[s].taken) s = (s + 1) & mask;
    slots_[s] = slot;
  }
}

std::pair<NamePlan::Taken*, bool> NamePlan::remember(std::string_view key, std::string_view stored_name, bool is_dir) {
  std::string folded;
  if (fold_) {
    folded = key;
    fold_(folded);
    key = folded;
  }
  if ((used_ + 1) * 2 > slots_.size()) grow(slots_.empty() ? 1024 : slots_.size() * 2);
  const bool same = key == stored_name;
  const size_t hash = NameHash{}(key);
  const size_t mask = slots_.size() - 1;
  for (size_t s = hash & mask;; s = (s + 1) & mask) {
    Slot& slot = slots_[s];
    if (slot.taken && !(slot.hash == hash && slot.taken->place == key)) continue;
    if (slot.taken && !slot.taken->released) return {slot.taken, false};
    // Copies first: a failed allocation leaves the table as it was.
    const std::string_view stored = same ? std::string_view() : keep(stored_name);
    if (!slot.taken) {
      const std::string_view place = keep(key);
      slot.taken = ::new (arena_.allocate(sizeof(Taken), alignof(Taken))) Taken{place, {}, false, false, false};
      slot.hash = hash;
      ++used_;
    }
    Taken& t = *slot.taken;
    t.stored = stored;
    t.stored_is_key = same;
    t.is_dir = is_dir;
    t.released = false;
    return {&t, true};
  }
}

std::string would_be_saved_as(std::string_view shown, const Placement& place) {
  return std::string(shown) + " (would be saved as " + path_text(place.rel) + ")";
}

}  // namespace morvane::vault
