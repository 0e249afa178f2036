// Temporary trees for the file-tool tests.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace morvane::app::testing {

namespace fs = std::filesystem;

// A private folder removed with everything in it at the end of the test.
class TempTree {
 public:
  TempTree() {
    std::string templ = (fs::temp_directory_path() / "morvane_tools_XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = templ;
  }
  ~TempTree() {
    // Give back any permission a test took away, so that the removal works.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root_, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
    }
    ::chmod(root_.c_str(), 0755);
    fs::remove_all(root_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const fs::path& root() const { return root_; }
  std::string path(const std::string& rel) const { return (root_ / rel).string(); }

  std::string file(const std::string& rel, std::string_view content = {}) const {
    fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out.write(content.data(), std::streamsize(content.size()));
    return p.string();
  }
  std::string dir(const std::string& rel) const {
    fs::create_directories(root_ / rel);
    return (root_ / rel).string();
  }
  std::string link(const std::string& rel, const std::string& target) const {
    fs::path p = root_ / rel;
    fs::create_directories(p.parent_path());
    fs::create_symlink(target, p);
    return p.string();
  }
  std::string fifo(const std::string& rel) const {
    std::string p = path(rel);
    if (::mkfifo(p.c_str(), 0644) != 0) throw std::runtime_error("mkfifo failed");
    return p;
  }

 private:
  fs::path root_;
};

// Restores the current folder when it goes out of scope.
class CwdGuard {
 public:
  CwdGuard() : saved_(fs::current_path()) {}
  ~CwdGuard() {
    std::error_code ec;
    fs::current_path(saved_, ec);
  }

 private:
  fs::path saved_;
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Permissions only hold for a user without root's override. Under root the
// calling test is run again, in a child process as the user "nobody", and
// this returns false: the caller returns at once, the child's outcome is
// the test's. Otherwise it returns true and the test goes on here.
inline bool running_unprivileged() {
  if (::geteuid() != 0) return true;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
  std::string exe = fs::read_symlink("/proc/self/exe").string();
  std::vector<char*> argv = {exe.data(), filter.data(), nullptr};
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir("/") != 0 || ::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    ::execv(exe.c_str(), argv.data());
    ::_exit(4);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run as nobody failed, status " << status;
  return false;
}

// Points the system temporary folder at a folder of the test while it
// lives, so scratch folders left behind show.
class TempFolderGuard {
 public:
  explicit TempFolderGuard(const std::string& dir) {
    if (const char* old = std::getenv("TMPDIR")) saved_ = old;
    ::setenv("TMPDIR", dir.c_str(), 1);
  }
  ~TempFolderGuard() {
    if (saved_)
      ::setenv("TMPDIR", saved_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }

 private:
  std::optional<std::string> saved_;
};

}  // namespace morvane::app::testing
