#include "formats/ignore.h"

#include <fnmatch.h>
#include <git2.h>

#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

namespace morvane::formats {

namespace fs = std::filesystem;

namespace {

// Ignore files are small; a larger one is read only up to here, so a hostile
// tree cannot make the walk hold gigabytes of patterns.
constexpr std::streamsize kMaxIgnoreFile = 1 << 20;

std::vector<std::string> split_segments(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = std::min(text.find('/', start), text.size());
    if (end > start) out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Whether the pattern's segments match the path's, "**" taking any number
// of whole segments (one or more when it ends the pattern, so "a/**" is what
// lies inside "a" and not "a" itself). A table over (pattern, path) positions
// keeps this linear in their product whatever the patterns hold.
bool match_segments(const std::vector<std::string>& pat, const std::vector<std::string_view>& path) {
  const size_t m = pat.size(), n = path.size();
  // ok[i][j]: pat[i..] matches path[j..]
  std::vector<std::vector<char>> ok(m + 1, std::vector<char>(n + 1, 0));
  ok[m][n] = 1;
  for (size_t i = m; i-- > 0;) {
    const bool last = i + 1 == m;
    for (size_t j = n + 1; j-- > 0;) {
      if (pat[i] == "**") {
        bool any = false;
        for (size_t k = last ? j + 1 : j; k <= n && !any; ++k) any = ok[i + 1][k];
        ok[i][j] = any;
      } else if (j < n) {
        std::string name(path[j]);
        ok[i][j] = ok[i + 1][j + 1] && ::fnmatch(pat[i].c_str(), name.c_str(), 0) == 0;
      }
    }
  }
  return ok[0][0];
}

std::string read_capped(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::string text(size_t(kMaxIgnoreFile), '\0');
  in.read(text.data(), kMaxIgnoreFile);
  text.resize(size_t(in.gcount()));
  return text;
}

IgnorePatterns load(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_regular_file(folder / ".ignore", ec)) return {};
  return IgnorePatterns::parse(read_capped(folder / ".ignore"));
}

// `path` relative to `folder` when it lies below it ("" for the folder itself).
std::optional<std::string_view> below(std::string_view path, std::string_view folder) {
  if (folder == "/") return path.substr(1);
  if (path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0 || path[folder.size()] != '/')
    return std::nullopt;
  return path.substr(folder.size() + 1);
}

}  // namespace

IgnorePatterns IgnorePatterns::parse(std::string_view text) {
  IgnorePatterns out;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Trailing spaces go unless escaped.
    while (!line.empty() && line.back() == ' ' && !(line.size() >= 2 && line[line.size() - 2] == '\\')) line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    Pattern p;
    std::string_view body = line;
    if (body[0] == '!') {
      p.negated = true;
      body.remove_prefix(1);
    } else if (body.size() >= 2 && body[0] == '\\' && (body[1] == '#' || body[1] == '!')) {
      body.remove_prefix(1);
    }
    if (!body.empty() && body.back() == '/') {
      p.dir_only = true;
      body.remove_suffix(1);
    }
    p.anchored = body.find('/') != std::string_view::npos;
    p.segments = split_segments(body);
    if (p.segments.empty()) continue;
    out.patterns_.push_back(std::move(p));
  }
  return out;
}

int IgnorePatterns::match(std::string_view relative, bool is_dir) const {
  std::vector<std::string_view> path;
  for (size_t start = 0; start <= relative.size();) {
    size_t end = std::min(relative.find('/', start), relative.size());
    if (end > start) path.push_back(relative.substr(start, end - start));
    start = end + 1;
  }
  if (path.empty()) return 0;
  const std::vector<std::string_view> last{path.back()};
  for (auto p = patterns_.rbegin(); p != patterns_.rend(); ++p) {
    if (p->dir_only && !is_dir) continue;
    if (match_segments(p->segments, p->anchored ? path : last)) return p->negated ? -1 : 1;
  }
  return 0;
}

struct IgnoreFilter::Repository {
  git_repository* repo = nullptr;
  std::string workdir;  // canonical, without a trailing "/"
  ~Repository() { git_repository_free(repo); }
};

namespace {

// The canonical form of `path`, a path below the walk's root: links are
// never followed below the root, so the root's canonical form joined with
// the rest is exact.
std::string canonical_below(const fs::path& root, const std::string& root_canon, const fs::path& path) {
  std::string rel = path.lexically_relative(root).native();
  if (rel.empty() || rel == ".") return root_canon;
  return root_canon == "/" ? "/" + rel : root_canon + "/" + rel;
}

}  // namespace

IgnoreFilter::IgnoreFilter(const fs::path& root) : root_(root) {
  std::error_code ec;
  fs::path canon = fs::canonical(root, ec);
  if (ec) canon = fs::absolute(root, ec);
  root_canon_ = canon.native();
  // The parents' ".ignore" files, outermost first.
  std::vector<fs::path> parents;
  for (fs::path p = canon.parent_path(); !p.empty(); p = p.parent_path()) {
    parents.push_back(p);
    if (p == p.root_path()) break;
  }
  for (auto it = parents.rbegin(); it != parents.rend(); ++it) {
    IgnorePatterns patterns = load(*it);
    if (!patterns.empty()) levels_.push_back({it->native(), std::move(patterns)});
  }

  static std::once_flag init;
  std::call_once(init, [] { git_libgit2_init(); });
  git_repository* repo = nullptr;
  if (git_repository_open_ext(&repo, root_canon_.c_str(), 0, nullptr) == 0) {
    auto r = std::make_unique<Repository>();
    r->repo = repo;
    if (const char* wd = git_repository_workdir(repo)) {
      fs::path w = fs::weakly_canonical(wd, ec);
      r->workdir = (ec ? fs::path(wd) : w).native();
      while (r->workdir.size() > 1 && r->workdir.back() == '/') r->workdir.pop_back();
      repo_ = std::move(r);
    }
  }
}

IgnoreFilter::~IgnoreFilter() = default;

void IgnoreFilter::enter(const fs::path& folder) {
  levels_.push_back({canonical_below(root_, root_canon_, folder), load(folder)});
}

void IgnoreFilter::leave() { levels_.pop_back(); }

bool IgnoreFilter::ignored(const fs::path& path, std::string_view name, bool is_dir) const {
  if (!name.empty() && name[0] == '.') return true;
  const std::string canon = canonical_below(root_, root_canon_, path);
  for (auto level = levels_.rbegin(); level != levels_.rend(); ++level) {
    if (level->patterns.empty()) continue;
    if (auto rel = below(canon, level->folder)) {
      if (int decision = level->patterns.match(*rel, is_dir)) return decision > 0;
    }
  }
  if (repo_) {
    if (auto rel = below(canon, repo_->workdir)) {
      std::string relative(*rel);
      if (is_dir) relative += '/';
      int ignored = 0;
      if (git_ignore_path_is_ignored(&ignored, repo_->repo, relative.c_str()) == 0) return ignored != 0;
    }
  }
  return false;
}

}  // namespace morvane::formats
