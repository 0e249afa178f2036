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
#include <vector>

namespace morvane::base {

// Where an entry goes below the output folder.
struct Placement {
  std::filesystem::path rel;  // relative, sanitized
  bool renamed = false;       // not the name the entry asked for (refused or taken)
  bool again = false;         // an earlier entry of the same stored name has this place
};

// Names chosen so far in one extraction (or the dry run of a test).
//
// Names are kept as a tree: each place is its last component under the id
// of the folder holding it, so an entry costs its own name, not its whole
// path (100,000 folders below a 15 KB path would otherwise keep 1.5 GB).
// A numbered name ("x (7)") that goes to a file is not stored at all: its
// base remembers up to which number it has handed names out, which is all
// an archive of millions of unnamed entries needs.
class NamePlan {
 public:
  // `exists` (optional) tells whether a relative path is already on disk, so
  // that a unique name never replaces a file the extraction did not write.
  // `fold` (optional) turns one name (a single component) into the form the
  // target file system compares names in (upper case where letter case does
  // not count), so that names that file system takes for one never share a
  // place. It works character by character and keeps " (", digits and ")".
  using Fold = std::function<void(std::string& name)>;
  explicit NamePlan(std::function<bool(const std::filesystem::path&)> exists = {}, Fold fold = {});
  NamePlan(const NamePlan&) = delete;
  NamePlan& operator=(const NamePlan&) = delete;
  // The place of an entry; nothing for a folder whose name reduces to the
  // output folder itself ("./", "/").
  std::optional<Placement> place(std::string_view stored_name, bool is_dir);
  // Room for this many names at once, where the archive says how many it
  // holds: growing the table step by step moves every name many times.
  void expect(uint64_t names);

 private:
  struct Numbering;
  enum class State : uint8_t {
    Passed,    // only a folder on the way to other places
    Taken,     // an entry has it
    Released,  // offered but on disk already: free to an entry of that name
  };
  static constexpr uint32_t kNoFolder = UINT32_MAX;
  // One name below one folder. Nodes, names and numberings live in one
  // arena for the whole run: millions of entries cost no allocation and no
  // free each.
  struct Node {
    const char* name;    // folded, in the arena
    const char* stored;  // the stored name where it is not the place's path
    uint32_t name_size;
    uint32_t stored_size;
    uint32_t parent;       // the id of the folder holding it
    uint32_t folder;       // its own id once it holds anything
    Numbering* numbering;  // how names made from it are numbered
    State state;
    bool is_dir;
    bool stored_is_place;
    std::string_view folded() const { return {name, name_size}; }
  };
  // Numbered names made from one base, "{stem} ({n}){ext}": split once, not
  // for every number tried. Under a fold, spellings that fold alike share
  // their base's node and are chained.
  struct Numbering {
    int next;               // numbers below it (from 2) were handed out or passed
    std::string_view base;  // the base as spelt, in the arena
    std::string_view head;  // "{stem} ("
    std::string_view tail;  // "){ext}"
    Numbering* other;       // another spelling of the same folded base
  };

  std::string folded(std::string_view name) const;
  std::string numbered(const Numbering& n, int number) const;
  // The folder id of `folder` (the text of a sanitized relative path), made
  // on the way.
  uint32_t folder_of(std::string_view folder);
  Node* find(uint32_t parent, std::string_view folded_name, size_t hash) const;
  Node& add(uint32_t parent, std::string_view folded_name, size_t hash);
  Node& find_or_add(uint32_t parent, std::string_view folded_name);
  // Whether a base below `parent` handed `folded_name` out as one of its
  // numbered names.
  bool handed_out(uint32_t parent, std::string_view folded_name) const;
  void take(Node& node, std::string_view stored_name, bool stored_is_place, bool is_dir);
  void grow(size_t slots);
  std::string_view keep(std::string_view s);

  std::function<bool(const std::filesystem::path&)> exists_;
  Fold fold_;
  std::pmr::monotonic_buffer_resource arena_;
  // (folder, name) -> node, open-addressed and at most half full: a lookup
  // reads one slot where a node-based map reads three or four scattered
  // nodes, which decides the time for millions of names.
  struct Slot {
    size_t hash;
    Node* node;  // null when free
  };
  std::vector<Slot> slots_;
  size_t used_ = 0;
  uint32_t folders_ = 1;  // 0 is the output folder
  // Entries come folder by folder: the last folder looked up is kept.
  std::string last_parent_;
  uint32_t last_parent_id_ = 0;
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
  // Counts every name of `other`, keeping its first ones while there is room.
  void add_all(const ReportedNames& other) {
    for (const auto& name : other.first) add([&] { return name; });
    count += other.count - other.first.size();
  }
};

}  // namespace morvane::base
