#include "formats/rar/rar_child.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "base/error.h"

namespace morvane::formats::rar {

namespace {

// Messages are a type byte, a 4-byte little-endian length and the payload.
// The parent sends single bytes: one command each.
constexpr char kNext = 'n', kSkip = 's', kRead = 'r', kCount = 'c';
constexpr char kOk = 'K', kEntry = 'E', kEnd = 'Z', kData = 'D', kDataEnd = 'F', kNumber = 'N', kError = 'X';
// A block of data goes in pieces of at most this much; no other message
// comes near it (names and link targets are a few kilobytes).
constexpr size_t kMaxFrame = size_t(1) << 20;
// Decoded data goes to the parent in pieces of this size.
constexpr size_t kSendBlock = size_t(256) << 10;
// Data delivered between two renewals of the processor-time allowance.
constexpr uint64_t kAllowEvery = uint64_t(8) << 20;

// What kind of exception an error message carries.
enum class Origin : uint8_t { Rar, Format, Io, Memory, Other };

bool write_all(int fd, const void* data, size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n) {
    // Never SIGPIPE: a parent gone is an end, a child gone an error.
    const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= size_t(k);
  }
  return true;
}

bool read_all(int fd, void* data, size_t n) {
  auto* p = static_cast<char*>(data);
  while (n) {
    const ssize_t k = ::recv(fd, p, n, 0);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= size_t(k);
  }
  return true;
}

class Writer {
 public:
  void u8(uint8_t v) { out_.push_back(char(v)); }
  void u64(uint64_t v) {
    for (int i = 0; i < 8; ++i) out_.push_back(char(v >> (8 * i)));
  }
  void str(const std::string& s) {
    u64(s.size());
    out_ += s;
  }
  template <class T>
  void opt(const std::optional<T>& v) {
    u8(v.has_value());
    if (v) u64(uint64_t(*v));
  }
  const std::string& bytes() const { return out_; }

 private:
  std::string out_;
};

// Reads what the child sent; whatever it says, never past the message.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> in) : in_(in) {}
  uint8_t u8() {
    need(1);
    return in_[pos_++];
  }
  uint64_t u64() {
    need(8);
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t(in_[pos_++]) << (8 * i);
    return v;
  }
  std::string str() {
    const uint64_t n = u64();
    need(n);
    std::string s(reinterpret_cast<const char*>(in_.data() + pos_), size_t(n));
    pos_ += size_t(n);
    return s;
  }
  template <class T>
  std::optional<T> opt() {
    if (!u8()) return std::nullopt;
    return T(u64());
  }

 private:
  void need(uint64_t n) const {
    if (n > in_.size() - pos_) throw FormatError(FormatError::Kind::Corrupt, "RAR: malformed message from the reader");
  }
  std::span<const uint8_t> in_;
  size_t pos_ = 0;
};

// ---- the child

class Child {
 public:
  Child(int fd, const ChildLimits& limits) : fd_(fd), limits_(limits) {}

  void send(char type, std::string_view payload = {}) {
    char head[5] = {type};
    for (int i = 0; i < 4; ++i) head[1 + i] = char(uint32_t(payload.size()) >> (8 * i));
    // One call for both where the socket takes them whole, as it mostly does.
    iovec parts[2] = {{head, sizeof head}, {const_cast<char*>(payload.data()), payload.size()}};
    msghdr m{};
    m.msg_iov = parts;
    m.msg_iovlen = 2;
    ssize_t k;
    do {
      k = ::sendmsg(fd_, &m, MSG_NOSIGNAL);
    } while (k < 0 && errno == EINTR);
    if (k < 0) _exit(0);
    size_t done = size_t(k);
    if (done < sizeof head) {
      if (!write_all(fd_, head + done, sizeof head - done)) _exit(0);
      done = sizeof head;
    }
    done -= sizeof head;
    if (!write_all(fd_, payload.data() + done, payload.size() - done)) _exit(0);
  }

  void send_error() {
    Writer w;
    try {
      throw;
    } catch (const RarError& e) {
      w.u8(uint8_t(Origin::Rar));
      w.u8(uint8_t(e.kind()));
      w.u64(uint64_t(uint32_t(e.code())));
      w.u8(uint8_t(e.phase()));
      w.str(e.what());
    } catch (const FormatError& e) {
      w.u8(uint8_t(Origin::Format));
      w.u8(uint8_t(e.kind()));
      w.str(e.what());
    } catch (const base::ArchiveError& e) {
      w.u8(uint8_t(e.io_error() ? Origin::Io : Origin::Other));
      w.u8(uint8_t(e.io_error() ? e.io_error()->kind() : base::IoKind::Other));
      w.str(e.io_error() ? e.io_error()->message() : std::string(e.what()));
    } catch (const std::bad_alloc&) {
      w.u8(uint8_t(Origin::Memory));
    } catch (const std::exception& e) {
      w.u8(uint8_t(Origin::Other));
      w.u8(0);
      w.str(e.what());
    }
    send(kError, w.bytes());
  }

  // Gives the next step its processor time: `seconds` more than used so far.
  void allow(uint64_t bytes = 0) {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const uint64_t used = uint64_t(u.ru_utime.tv_sec) + uint64_t(u.ru_stime.tv_sec) + 1;
    rlimit r{};
    getrlimit(RLIMIT_CPU, &r);
    r.rlim_cur = used + limits_.cpu_seconds + bytes / std::max<uint64_t>(limits_.bytes_per_second, 1);
    if (r.rlim_max != RLIM_INFINITY && r.rlim_cur > r.rlim_max) r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_CPU, &r);
  }

  [[noreturn]] void serve(const std::filesystem::path& path, const std::optional<std::string>& password,
                          uint64_t skip) {
    std::optional<RarArchive> archive;
    Entry e;
    uint64_t since_allowed = 0;
    std::string held;
    held.reserve(kSendBlock);
    try {
      allow();
      archive.emplace(path, RarArchive::Mode::Extract, password);
      for (uint64_t i = 0; i < skip; ++i) {
        allow(e.size);
        if (!archive->next_entry(e)) break;
        archive->skip();
      }
      send(kOk);
    } catch (...) {
      send_error();
      _exit(0);
    }
    for (;;) {
      char command = 0;
      if (!read_all(fd_, &command, 1)) _exit(0);
      allow(command == kNext ? 0 : e.size);
      try {
        switch (command) {
          case kNext:
            if (!archive->next_entry(e)) {
              e = Entry{};
              send(kEnd);
            } else {
              send(kEntry, encode(e));
            }
            break;
          case kSkip:
            archive->skip();
            send(kOk);
            break;
          case kRead: {
            since_allowed = 0;
            // The library hands out blocks of a few kilobytes: they go on
            // in frames of up to kSendBlock, each a wake-up of the parent.
            held.clear();
            const auto flush = [&] {
              if (held.empty()) return;
              send(kData, held);
              held.clear();
            };
            try {
              archive->test([&](std::span<const uint8_t> d) {
                while (!d.empty()) {
                  const size_t n = std::min(d.size(), kSendBlock - held.size());
                  held.append(reinterpret_cast<const char*>(d.data()), n);
                  d = d.subspan(n);
                  if (held.size() == kSendBlock) flush();
                  // Progress renews the allowance, not each block: three
                  // calls a block would cost more than a small block's decode.
                  if ((since_allowed += n) >= kAllowEvery) {
                    since_allowed = 0;
                    allow(e.size);
                  }
                }
              });
            } catch (...) {
              // What was decoded before the failure is the parent's too.
              flush();
              throw;
            }
            flush();
            send(kDataEnd);
            break;
          }
          case kCount: {
            RarArchive list(path, RarArchive::Mode::List, password);
            Entry c;
            uint64_t n = 0;
            try {
              while (list.next_entry(c)) {
                list.skip();
                ++n;
              }
            } catch (const FormatError&) {
              // A set with a gap counts what the volumes present hold; the
              // walk itself reports the gap.
              if (list.missing_volumes().empty()) throw;
            }
            Writer w;
            w.u64(n);
            send(kNumber, w.bytes());
            break;
          }
          default:
            _exit(2);
        }
      } catch (...) {
        send_error();
      }
    }
  }

  static std::string encode(const Entry& e) {
    Writer w;
    w.str(e.path);
    w.u8(uint8_t(e.type));
    w.u64(e.size);
    w.opt(e.compressed_size);
    w.opt(e.mtime_ns);
    w.opt(e.mode);
    w.str(e.link_target);
    w.u8(e.encrypted);
    w.str(e.method);
    w.u8(e.size_known);
    return w.bytes();
  }

 private:
  int fd_;
  ChildLimits limits_;
};

// The child's own settings before it reads anything: it dies with its
// parent, leaves the parent's signals to the parent, keeps no core (it may
// hold a password) and stays within its limits.
void settle_child(pid_t parent, const ChildLimits& limits) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(0);
  // Handlers inherited from the parent (its event loop's, a sanitizer's)
  // must not run here: a fault ends the child with its own signal.
  for (int s = 1; s < NSIG; ++s) {
    if (s == SIGKILL || s == SIGSTOP) continue;
    signal(s, SIG_DFL);
  }
  // A terminal's Ctrl+C is the parent's to turn into a cancel.
  signal(SIGINT, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  rlimit core{0, 0};
  setrlimit(RLIMIT_CORE, &core);
  // The limit counts what the child inherited as well: add the budget to it.
  unsigned long long pages = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "re")) {
    if (std::fscanf(f, "%llu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  rlimit as{};
  getrlimit(RLIMIT_AS, &as);
  const uint64_t want = uint64_t(pages) * uint64_t(sysconf(_SC_PAGESIZE)) + limits.memory;
  if (as.rlim_cur == RLIM_INFINITY || want < as.rlim_cur) as.rlim_cur = want;
  if (as.rlim_max != RLIM_INFINITY && as.rlim_cur > as.rlim_max) as.rlim_cur = as.rlim_max;
  setrlimit(RLIMIT_AS, &as);
}

}  // namespace

RarChild::RarChild(const std::filesystem::path& path, const std::optional<std::string>& password, uint64_t skip,
                   const ChildLimits& limits)
    : memory_(limits.memory) {
  prepare_library();
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) base::throw_errno("RAR: socketpair");
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    const int err = errno;
    ::close(fds[0]);
    ::close(fds[1]);
    base::throw_errno(err, "RAR: starting the reading process");
  }
  if (pid == 0) {
    // Nothing of the parent's stays open here (a pipe whose reader waits
    // for its end, the window's connections): only the socket and the
    // standard streams.
    if (fds[1] > 3) close_range(3, unsigned(fds[1]) - 1, 0);
    close_range(unsigned(fds[1]) + 1, ~0u, 0);
    settle_child(parent, limits);
    Child(fds[1], limits).serve(path, password, skip);
  }
  ::close(fds[1]);
  pid_ = pid;
  fd_ = fds[0];
  try {
    expect_ok();
  } catch (...) {
    kill();
    throw;
  }
}

RarChild::~RarChild() { kill(); }

void RarChild::kill() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  reading_ = false;
  asked_next_ = false;
  stash_.reset();
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

void RarChild::send(char command) {
  if (pid_ <= 0) throw FormatError(FormatError::Kind::Corrupt, "RAR: the reading process has ended");
  if (!write_all(fd_, &command, 1)) child_ended();
}

char RarChild::receive() {
  uint8_t head[5];
  if (!read_all(fd_, head, sizeof head)) child_ended();
  const uint32_t n = uint32_t(head[1]) | uint32_t(head[2]) << 8 | uint32_t(head[3]) << 16 | uint32_t(head[4]) << 24;
  if (n > kMaxFrame) {
    kill();
    throw FormatError(FormatError::Kind::Corrupt, "RAR: malformed message from the reader");
  }
  frame_.resize(n);
  if (!read_all(fd_, frame_.data(), n)) child_ended();
  return char(head[0]);
}

void RarChild::child_ended() {
  ::close(fd_);
  fd_ = -1;
  reading_ = false;
  asked_next_ = false;
  stash_.reset();
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  using Kind = FormatError::Kind;
  if (WIFSIGNALED(status)) {
    const int sig = WTERMSIG(status);
    if (sig == SIGXCPU)
      throw FormatError(Kind::Limit, "RAR: the UnRAR library went past its processor-time limit on this archive");
    if (sig == SIGKILL)
      throw FormatError(Kind::Limit, "RAR: the system stopped the UnRAR library on this archive (memory or time)");
    const char* name = strsignal(sig);
    throw FormatError(Kind::Corrupt, "RAR: the UnRAR library failed on this archive (signal " + std::to_string(sig) +
                                         ", " + (name ? name : "unknown") + "): it is damaged or crafted");
  }
  throw FormatError(Kind::Corrupt, "RAR: the UnRAR library stopped on this archive (exit status " +
                                       std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                                       "): it is damaged or crafted");
}

void RarChild::throw_error() {
  Reader r(frame_);
  const auto origin = Origin(r.u8());
  using Kind = FormatError::Kind;
  switch (origin) {
    case Origin::Rar: {
      const auto kind = Kind(r.u8());
      const int code = int(uint32_t(r.u64()));
      const auto phase = Phase(r.u8());
      throw RarError(kind, code, phase, r.str());
    }
    case Origin::Format: {
      const auto kind = Kind(r.u8());
      throw FormatError(kind, r.str());
    }
    case Origin::Io: {
      const auto kind = base::IoKind(r.u8());
      throw base::ArchiveError::io(kind, r.str());
    }
    case Origin::Memory:
      throw FormatError(Kind::Limit, "RAR: the archive needs more memory than the reader's limit of " +
                                         std::to_string(memory_ >> 20) + " MiB");
    case Origin::Other:
      r.u8();
      throw FormatError(Kind::Corrupt, "RAR: " + r.str());
  }
  throw FormatError(Kind::Corrupt, "RAR: malformed message from the reader");
}

void RarChild::expect_ok() {
  const char type = receive();
  if (type == kError) throw_error();
  if (type != kOk) throw FormatError(FormatError::Kind::Corrupt, "RAR: malformed message from the reader");
}

bool RarChild::next_entry(Entry& entry) {
  if (!std::exchange(asked_next_, false)) send(kNext);
  char type;
  if (stash_) {
    type = stash_->first;
    frame_ = std::move(stash_->second);
    stash_.reset();
  } else {
    type = receive();
  }
  if (type == kEnd) return false;
  if (type == kError) throw_error();
  if (type != kEntry) throw FormatError(FormatError::Kind::Corrupt, "RAR: malformed message from the reader");
  Reader r(frame_);
  entry = Entry{};
  entry.path = r.str();
  const uint8_t t = r.u8();
  if (t > uint8_t(EntryType::Other))
    throw FormatError(FormatError::Kind::Corrupt, "RAR: malformed message from the reader");
  entry.type = EntryType(t);
  entry.size = r.u64();
  entry.compressed_size = r.opt<uint64_t>();
  entry.mtime_ns = r.opt<int64_t>();
  entry.mode = r.opt<uint32_t>();
  entry.link_target = r.str();
  entry.encrypted = r.u8() != 0;
  entry.method = r.str();
  entry.size_known = r.u8() != 0;
  return true;
}

void RarChild::skip() {
  send(kSkip);
  expect_ok();
}

void RarChild::skip_and_ask_next() {
  send(kSkip);
  send(kNext);
  asked_next_ = true;
  expect_ok();
}

// After an entry's data, the caller's next step is the next header: the
// child reads it while the parent writes what it was given.
void RarChild::ask_next() {
  try {
    send(kNext);
    asked_next_ = true;
  } catch (const FormatError&) {
    // A child gone shows at the next call, which starts a new one.
  }
}

void RarChild::start_read() {
  send(kRead);
  reading_ = true;
}

std::span<const uint8_t> RarChild::next_block() {
  if (!reading_) return {};
  for (;;) {
    const char type = receive();
    if (type == kData) {
      if (frame_.empty()) continue;
      return frame_;
    }
    reading_ = false;
    if (type == kDataEnd) {
      ask_next();
      return {};
    }
    if (type == kError) throw_error();
    throw FormatError(FormatError::Kind::Corrupt, "RAR: malformed message from the reader");
  }
}

uint64_t RarChild::count() {
  if (asked_next_ && !stash_) {
    const char type = receive();
    stash_.emplace(type, std::move(frame_));
  }
  send(kCount);
  const char type = receive();
  if (type == kError) throw_error();
  if (type != kNumber) throw FormatError(FormatError::Kind::Corrupt, "RAR: malformed message from the reader");
  return Reader(frame_).u64();
}

}  // namespace morvane::formats::rar
