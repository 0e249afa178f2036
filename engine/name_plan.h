// Choosing where each entry of an extraction goes: one plan for every
// extractor, the self-extracting program's included, so that no entry
// silently takes another's file. Portable: it touches no disk itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory_resource>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace morvane::vault {

// Where an entry goes below the output folder.
struct Placement {
  std::filesystem::path rel;  // relative, sanitized
  bool renamed = false;       // not the name the entry asked for (refused or taken)
  bool again = false;         // an earlier entry of the same stored name has this place
};

// Names chosen so far in one extraction (or the dry run of a test).
class NamePlan {
 public:
  // `exists` (optional) tells whether a relative path is already on disk, so
  // that a unique name never replaces a file the extraction did not write.
  // `fold` (optional) turns a relative path into the form the target file
  // system compares names in (upper case where letter case does not count),
  // so that names that file system takes for one never share a place.
  using Fold = std::function<void(std::string& rel)>;
  explicit NamePlan(std::function<bool(const std::filesystem::path&)> exists = {}, Fold fold = {});
  NamePlan(const NamePlan&) = delete;
  NamePlan& operator=(const NamePlan&) = delete;
  // The place of an entry; nothing for a folder whose name reduces to the
  // output folder itself ("./", "/").
  std::optional<Placement> place(std::string_view stored_name, bool is_dir);
  // Room for this many names at once, where the archive says how many it
  // holds: growing the table step by step rehashes every name many times.
  void expect(uint64_t names);

 private:
  std::function<bool(const std::filesystem::path&)> exists_;
  Fold fold_;
  // Names are kept for the whole run, so they and the tables' nodes live in one
  // arena: a crafted archive of millions of entries costs no allocation
  // and no free per name.
  std::pmr::monotonic_buffer_resource arena_;
  // The stored name is kept only where it differs from the place, so most
  // entries cost one copy of their name.
  struct Taken {
    std::string_view place;   // in the arena
    std::string_view stored;  // in the arena
    bool stored_is_key;
    bool is_dir;
    bool released;  // given back: the place is free again
  };
  // Takes `key` for this entry unless it is taken; the entry that has it.
  std::pair<Taken*, bool> remember(std::string_view key, std::string_view stored_name, bool is_dir);
  void grow(size_t slots);
  // A copy of `s` in the arena.
  std::string_view keep(std::string_view s);
  // Sanitized relative path -> its first owner, open-addressed and at most
  // half full: a lookup reads one slot where a node-based map reads three
  // or four scattered nodes, which decides the time for millions of names.
  struct Slot {
    size_t hash;
    Taken* taken;  // in the arena; null when free
  };
  std::vector<Slot> slots_;
  size_t used_ = 0;
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // Base name -> how it is numbered, so a crafted archive of a million
  // entries of one name neither searches from 2 nor splits the name each
  // time. Built in
  // the arena and never destroyed: nothing in it owns anything outside it.
  struct Numbering {
    int next;               // the lowest number not yet tried
    std::string_view head;  // "{folder}/{stem} (", in the arena
    std::string_view tail;  // "){ext}", in the arena
  };
  using NumberMap = std::pmr::unordered_map<std::string_view, Numbering, NameHash, std::equal_to<>>;
  NumberMap& next_number_;
};

// "{stem} ({n}){ext}" beside `rel`: the name the plan gives the n-th entry
// that wants `rel` ("a (2).txt"), for callers that look for a free one on
// disk themselves.
std::filesystem::path numbered_name(const std::filesystem::path& rel, int n);

// How a test reports an entry that would not be restored under its own
// name: "{shown} (would be saved as {rel})".
std::string would_be_saved_as(std::string_view shown, const Placement& place);

// Names a run reports (entries renamed, or that would be): every one
// counted, the first few kept, so an archive of millions of them costs
// neither memory nor time.
struct ReportedNames {
  static constexpr size_t kKept = 20;
  std::vector<std::string> first;
  uint64_t count = 0;

  template <typename Make>
  void add(Make make) {
    if (first.size() < kKept) first.push_back(make());
    ++count;
  }
};

}  // namespace morvane::vault
