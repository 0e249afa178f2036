// Where a run's password comes from, and how it is held.
//
// Sources, first that applies wins: --password-stdin (one line from standard
// input; on a terminal a prompt on standard error and no echo), --password,
// the environment variable MORVANE_PASSWORD (when it is valid UTF-8), else
// none. Nothing is trimmed or altered.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace morvane::cli {

// Bytes of a password. Every buffer it has used is wiped (zeroed) before it
// is released, also when the buffer grows.
class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string_view text) { append(text); }
  Secret(const Secret& o) { append(o.view()); }
  Secret& operator=(const Secret& o);
  Secret(Secret&& o) noexcept;
  Secret& operator=(Secret&& o) noexcept;
  ~Secret() { clear(); }

  void push_back(char c);
  void append(std::string_view text);
  // Wipes the contents; keeps nothing.
  void clear() noexcept;
  void pop_back() noexcept;
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  std::string_view view() const { return {buf_.get(), size_}; }
  // A copy for interfaces that take a std::string; the caller wipes it.
  std::string str() const { return std::string(view()); }

 private:
  void reserve(size_t n);
  std::unique_ptr<char[]> buf_;
  size_t size_ = 0;
  size_t cap_ = 0;
};

// The environment variable read when no argument gives a password.
inline constexpr const char* kPasswordEnvVar = "MORVANE_PASSWORD";

// Resolves the password of one run. Throws (with the context "Failed to read
// password from stdin") when --password-stdin cannot read a line.
std::optional<Secret> read_password(std::optional<Secret> password_arg, bool password_stdin);

// Reads one line from the descriptor, without its line ending (LF or CR LF).
// On a terminal, prompts on standard error and turns echo off while reading,
// restoring the terminal afterwards (also when interrupted). Throws an I/O
// error at end of input before any character.
Secret read_password_line(int fd);

bool is_valid_utf8(std::string_view s);

}  // namespace morvane::cli
