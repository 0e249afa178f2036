#include "formats/ignore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <optional>

#include "formats/ignore_git.h"

namespace morvane::formats {

namespace fs = std::filesystem;

namespace {

// Ignore files are small; a larger one is not read at all (as Git skips
// oversized pattern files), so a hostile tree cannot make the walk hold
// gigabytes of patterns. Leaving rules out only ever takes more files.
constexpr size_t kMaxIgnoreFile = 1 << 20;

}  // namespace

// Git's wildcard matcher, as a table over (pattern token, text position)
// rather than Git's recursion: the same answers, time linear in the product
// of the two lengths and memory in the text's, whatever a hostile pattern
// holds.
class WildPattern {
 public:
  // `split_prefix`: as Git matches a pattern against a path, its literal
  // head compared first and the rest matched as a pattern of its own, so
  // a "**" right after that head counts as starting the pattern ("ab**/**"
  // takes "ab").
  WildPattern(std::string p, bool pathname, bool split_prefix = false) : p_(std::move(p)), pathname_(pathname) {
    if (split_prefix) head_ = std::min(p_.find_first_of("*?[\\"), p_.size());
    tokenize();
  }

  bool run(std::string_view t) const {
    if (malformed_ || ptrdiff_t(t.size()) < min_length_) return false;
    // The common shapes, "name" and "*.ext", without the table.
    if (literal_) return t == literal_text_;
    if (ends_with_) return t.ends_with(literal_text_);
    const size_t n = t.size();
    // after[k]: the tokens after the current one match t[k..]; after2 the
    // tokens after the next one (for "**/", which may match nothing).
    std::vector<char> after(n + 1, 0), after2(n + 1, 0), cur(n + 1, 0);
    after[n] = 1;
    for (size_t i = tokens_.size(); i-- > 0;) {
      const Token& tok = tokens_[i];
      if (tok.kind == Token::Star) {
        char any = 0;
        for (size_t k = n + 1; k-- > 0;) {
          if (k < n && !tok.crosses && t[k] == '/') any = 0;  // the star stops before a "/"
          any = any || after[k];
          cur[k] = any || (tok.skips && after2[k]);
        }
      } else {
        cur[n] = 0;
        for (size_t k = 0; k < n; ++k) cur[k] = after[k + 1] && takes(tok, static_cast<unsigned char>(t[k]));
      }
      std::swap(after2, after);
      std::swap(after, cur);
    }
    return after[0];
  }

 private:
  struct Token {
    enum Kind { Char, Any, Class, Star } kind;
    unsigned char c = 0;   // Char
    size_t at = 0;         // Class: its "["
    bool crosses = false;  // Star: may take "/"
    bool skips = false;    // Star: "**/" that may match no folder at all
  };

  bool takes(const Token& tok, unsigned char c) const {
    switch (tok.kind) {
      case Token::Char:
        return tok.c == c;
      case Token::Any:
        return !(pathname_ && c == '/');
      case Token::Class:
        return bracket(tok.at, c)->first;
      case Token::Star:
        break;
    }
    return false;
  }

  void tokenize() {
    const size_t n = p_.size();
    for (size_t pi = 0; pi < n && !malformed_;) {
      const char pc = p_[pi];
      if (pc == '*') {
        const size_t first = pi;
        while (pi < n && p_[pi] == '*') ++pi;
        Token tok{Token::Star};
        tok.crosses = !pathname_;
        if (pi - first >= 2 && pathname_) {
          const bool starts = first == 0 || first == head_ || p_[first - 1] == '/';
          const bool ends = pi == n || p_[pi] == '/' || (p_[pi] == '\\' && pi + 1 < n && p_[pi + 1] == '/');
          if (starts && ends) {
            tok.crosses = true;
            tok.skips = pi < n && p_[pi] == '/';
            if (tok.skips) --min_length_;  // the "/" after it need not be there
          }
        }
        tokens_.push_back(tok);
      } else if (pc == '?') {
        tokens_.push_back({Token::Any});
        ++pi;
        ++min_length_;
      } else if (pc == '[') {
        // The set's extent does not depend on the text; a malformed one
        // ends every match.
        auto r = bracket(pi, 0);
        if (!r) {
          malformed_ = true;
          break;
        }
        Token tok{Token::Class};
        tok.at = pi;
        tokens_.push_back(tok);
        pi = r->second;
        ++min_length_;
      } else {
        if (pc == '\\' && ++pi == n) {
          malformed_ = true;  // a trailing "\" matches nothing
          break;
        }
        Token tok{Token::Char};
        tok.c = static_cast<unsigned char>(p_[pi++]);
        tokens_.push_back(tok);
        ++min_length_;
      }
    }
    if (malformed_) return;
    const size_t stars =
        std::count_if(tokens_.begin(), tokens_.end(), [](const Token& t) { return t.kind == Token::Star; });
    const bool chars = std::all_of(tokens_.begin() + (stars == 1 && tokens_[0].kind == Token::Star), tokens_.end(),
                                   [](const Token& t) { return t.kind == Token::Char; });
    if (!chars) return;
    for (const Token& t : tokens_)
      if (t.kind == Token::Char) literal_text_ += char(t.c);
    literal_ = stars == 0;
    ends_with_ = stars == 1 && tokens_[0].crosses && !tokens_[0].skips;
  }

  static bool in_class(std::string_view name, unsigned char c) {
    if (name == "alnum") return std::isalnum(c);
    if (name == "alpha") return std::isalpha(c);
    if (name == "blank") return c == ' ' || c == '\t';
    if (name == "cntrl") return std::iscntrl(c);
    if (name == "digit") return std::isdigit(c);
    if (name == "graph") return std::isgraph(c);
    if (name == "lower") return std::islower(c);
    if (name == "print") return std::isprint(c);
    if (name == "punct") return std::ispunct(c);
    if (name == "space") return c == ' ' || c == '\t' || c == '\n' || c == '\r';  // Git's set: no \v, \f
    if (name == "upper") return std::isupper(c);
    return std::isxdigit(c);  // the caller checked the name
  }
  static bool known_class(std::string_view name) {
    for (std::string_view n :
         {"alnum", "alpha", "blank", "cntrl", "digit", "graph", "lower", "print", "punct", "space", "upper", "xdigit"})
      if (name == n) return true;
    return false;
  }

  // A bracket expression at p_[pi] ("["): whether it takes `c`, and where
  // the pattern goes on. Nothing when it is malformed.
  std::optional<std::pair<bool, size_t>> bracket(size_t pi, unsigned char c) const {
    const size_t n = p_.size();
    size_t i = pi + 1;
    if (i >= n) return std::nullopt;
    const bool negated = p_[i] == '!' || p_[i] == '^';
    if (negated) ++i;
    unsigned char prev = 0;
    bool matched = false;
    // The first item is taken before any "]" test, so "[]a]" holds "]".
    do {
      if (i >= n) return std::nullopt;
      unsigned char pc = static_cast<unsigned char>(p_[i]);
      if (pc == '\\') {
        if (++i >= n) return std::nullopt;
        pc = static_cast<unsigned char>(p_[i]);
        if (c == pc) matched = true;
      } else if (pc == '-' && prev && i + 1 < n && p_[i + 1] != ']') {
        pc = static_cast<unsigned char>(p_[++i]);
        if (pc == '\\') {
          if (++i >= n) return std::nullopt;
          pc = static_cast<unsigned char>(p_[i]);
        }
        if (c <= pc && c >= prev) matched = true;
        pc = 0;  // a range does not start another range
      } else if (pc == '[' && i + 1 < n && p_[i + 1] == ':') {
        const size_t s = i + 2;
        size_t j = s;
        while (j < n && p_[j] != ']') ++j;
        if (j >= n) return std::nullopt;
        if (j == s || p_[j - 1] != ':') {
          // No ":]": an ordinary "[" in the set.
          if (c == '[') matched = true;
        } else {
          const std::string_view name = std::string_view(p_).substr(s, j - s - 1);
          if (!known_class(name)) return std::nullopt;
          if (c < 0x80 && in_class(name, c)) matched = true;
          i = j;
          pc = 0;
        }
      } else if (c == pc) {
        matched = true;
      }
      prev = pc;
      ++i;
    } while (i >= n || p_[i] != ']');
    if (matched == negated || (pathname_ && c == '/')) return std::pair{false, i + 1};
    return std::pair{true, i + 1};
  }

  std::string p_;
  bool pathname_;
  size_t head_ = 0;
  bool malformed_ = false;
  bool literal_ = false, ends_with_ = false;
  std::string literal_text_;
  ptrdiff_t min_length_ = 0;  // each token but a star takes one character
  std::vector<Token> tokens_;
};

namespace {

// The content of an ignore file, or nothing when there is none or it is too
// large. Ignore files inside the walked tree are not followed when they
// are links, as Git does not follow them: a link would let the tree read
// rules from anywhere.
std::string read_ignore_file(const std::string& path, bool follow) {
  if (path.empty()) return {};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0) return {};
  std::string text;
  struct stat st;
  // Only a plain file: a configured path naming a device or a FIFO would
  // stall or flood the walk.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return {};
  }
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, size_t(n));
    if (text.size() > kMaxIgnoreFile) {
      text.clear();
      break;
    }
  }
  ::close(fd);
  return text;
}

IgnorePatterns load(const std::string& folder, const char* name) {
  return IgnorePatterns::parse(read_ignore_file(folder == "/" ? "/" + std::string(name) : folder + "/" + name, false));
}

// `path` relative to `folder` when it lies below it.
std::optional<std::string_view> below(std::string_view path, std::string_view folder) {
  if (folder == "/") return path.size() > 1 ? std::optional(path.substr(1)) : std::nullopt;
  if (path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0 || path[folder.size()] != '/')
    return std::nullopt;
  return path.substr(folder.size() + 1);
}

bool same_or_below(std::string_view path, std::string_view folder) { return path == folder || below(path, folder); }

// Git drops trailing spaces unless the last one is escaped.
void trim_trailing_spaces(std::string& line) {
  size_t keep = line.size();
  bool in_spaces = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == ' ') {
      if (!in_spaces) keep = i;
      in_spaces = true;
      continue;
    }
    if (line[i] == '\\' && ++i == line.size()) return;  // a lone trailing "\" keeps the line as it is
    in_spaces = false;
  }
  if (in_spaces) line.resize(keep);
}

}  // namespace

bool wildmatch(std::string_view pattern, std::string_view text, bool pathname) {
  return WildPattern(std::string(pattern), pathname).run(text);
}

IgnorePatterns IgnorePatterns::parse(std::string_view text) {
  IgnorePatterns out;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    if (line.back() == '\r') line.pop_back();
    line.resize(std::min(line.size(), line.find('\0')));  // Git reads each line as a C string
    trim_trailing_spaces(line);
    Pattern p;
    std::string_view body = line;
    if (!body.empty() && body[0] == '!') {
      p.negated = true;
      body.remove_prefix(1);
    }
    if (!body.empty() && body.back() == '/') {
      p.dir_only = true;
      body.remove_suffix(1);
    }
    p.anchored = body.find('/') != std::string_view::npos;
    if (p.anchored && body[0] == '/') body.remove_prefix(1);
    // An empty pattern ("", "/", "!") matches no name.
    if (body.empty()) continue;
    p.matcher = std::make_shared<const WildPattern>(std::string(body), p.anchored, true);
    out.patterns_.push_back(std::move(p));
  }
  return out;
}

int IgnorePatterns::match(std::string_view relative, bool is_dir) const {
  if (relative.empty()) return 0;
  const size_t slash = relative.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? relative : relative.substr(slash + 1);
  for (auto p = patterns_.rbegin(); p != patterns_.rend(); ++p) {
    if (p->dir_only && !is_dir) continue;
    const bool hit = p->matcher->run(p->anchored ? relative : name);
    if (hit) return p->negated ? -1 : 1;
  }
  return 0;
}

struct IgnoreFilter::Repository {
  GitRepositoryInfo info;
  IgnorePatterns exclude;  // info/exclude
  IgnorePatterns global;

  explicit Repository(GitRepositoryInfo i)
      : info(std::move(i)),
        exclude(IgnorePatterns::parse(read_ignore_file(info.info_exclude, true))),
        global(IgnorePatterns::parse(read_ignore_file(info.global_excludes, true))) {}

  bool tracked(std::string_view rel) const {
    return std::binary_search(info.tracked.begin(), info.tracked.end(), rel,
                              [](std::string_view a, std::string_view b) { return a < b; });
  }
  bool tracks_below(std::string_view dir) const {
    const std::string prefix = std::string(dir) + "/";
    auto it = std::lower_bound(info.tracked.begin(), info.tracked.end(), prefix);
    return it != info.tracked.end() && it->starts_with(prefix);
  }
};

IgnoreFilter::IgnoreFilter(const fs::path& root) : root_(root) {
  std::error_code ec;
  fs::path canon = fs::canonical(root, ec);
  if (ec) canon = fs::absolute(root, ec);
  root_canon_ = canon.native();
  if (auto repo = find_git_repository(root_canon_)) repos_.push_back(std::make_unique<Repository>(std::move(*repo)));
  // The parents' ignore files, outermost first.
  std::vector<std::string> parents;
  for (fs::path p = canon.parent_path(); !p.empty(); p = p.parent_path()) {
    parents.push_back(p.native());
    if (p == p.root_path()) break;
  }
  for (auto it = parents.rbegin(); it != parents.rend(); ++it) {
    Level level{*it, load(*it, ".ignore"), {}};
    if (!repos_.empty() && same_or_below(*it, repos_.back()->info.workdir)) {
      level.gitignore = load(*it, ".gitignore");
      level.repository = repos_.size();
    }
    if (!level.ignore.empty() || !level.gitignore.empty()) levels_.push_back(std::move(level));
  }
}

IgnoreFilter::~IgnoreFilter() = default;

std::string IgnoreFilter::canonical(const fs::path& path) const {
  // Links are never followed below the root, so the root's canonical form
  // joined with the rest is exact.
  std::string rel = path.lexically_relative(root_).native();
  if (rel.empty() || rel == ".") return root_canon_;
  return root_canon_ == "/" ? "/" + rel : root_canon_ + "/" + rel;
}

void IgnoreFilter::enter(const fs::path& folder) {
  Level level{canonical(folder), load(canonical(folder), ".ignore"), {}};
  const bool root = walk_depth_++ == 0;
  if (!root) {
    const bool parent_excluded = levels_.back().excluded;
    level.excluded = parent_excluded || git_decision(level.folder, true) > 0;
    // A folder with a ".git" of its own is another repository: Git does not
    // apply the outer one's rules inside it, and neither is it tracked there.
    std::error_code ec;
    if (!level.excluded && fs::exists(fs::symlink_status(level.folder + "/.git", ec))) {
      if (auto repo = find_git_repository(level.folder); repo && repo->workdir == level.folder) {
        repos_.push_back(std::make_unique<Repository>(std::move(*repo)));
        level.opened_repository = true;
      }
    }
  }
  // Git does not read the ignore file of a folder it leaves out.
  if (!repos_.empty() && !level.excluded && same_or_below(level.folder, repos_.back()->info.workdir)) {
    level.gitignore = load(level.folder, ".gitignore");
    level.repository = repos_.size();
  }
  levels_.push_back(std::move(level));
}

void IgnoreFilter::leave() {
  if (levels_.back().opened_repository) repos_.pop_back();
  levels_.pop_back();
  --walk_depth_;
}

int IgnoreFilter::git_decision(const std::string& canon, bool is_dir) const {
  if (repos_.empty()) return 0;
  const Repository& repo = *repos_.back();
  const auto rel = below(canon, repo.info.workdir);
  if (!rel) return 0;
  for (auto level = levels_.rbegin(); level != levels_.rend(); ++level) {
    if (level->repository != repos_.size() || level->gitignore.empty()) continue;
    if (auto r = below(canon, level->folder))
      if (int d = level->gitignore.match(*r, is_dir)) return d;
  }
  if (int d = repo.exclude.match(*rel, is_dir)) return d;
  return repo.global.match(*rel, is_dir);
}

bool IgnoreFilter::git_ignored(const std::string& canon, bool is_dir, bool parent_excluded) const {
  if (repos_.empty()) return false;
  if (!parent_excluded && git_decision(canon, is_dir) <= 0) return false;
  // Git keeps what it tracks, wherever its rules would leave it out.
  const Repository& repo = *repos_.back();
  const auto rel = below(canon, repo.info.workdir);
  if (!rel) return true;
  return is_dir ? !repo.tracks_below(*rel) : !repo.tracked(*rel);
}

bool IgnoreFilter::ignored(const fs::path& path, std::string_view name, bool is_dir) const {
  if (!name.empty() && name[0] == '.') return true;
  const std::string canon = canonical(path);
  for (auto level = levels_.rbegin(); level != levels_.rend(); ++level) {
    if (level->ignore.empty()) continue;
    if (auto rel = below(canon, level->folder))
      if (int decision = level->ignore.match(*rel, is_dir)) return decision > 0;
  }
  const bool parent_excluded = walk_depth_ > 0 && levels_.back().excluded;
  return git_ignored(canon, is_dir, parent_excluded);
}

}  // namespace morvane::formats
