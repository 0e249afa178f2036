#include "formats/rar/rar_reader.h"

#include <cstring>
#include <utility>

#include "base/io.h"
#include "formats/rar/volumes.h"

namespace morvane::formats::rar {

RarReader::RarReader(const std::filesystem::path& path, std::optional<std::string> password, const ChildLimits& limits)
    : path_(path), password_(std::move(password)), limits_(limits) {
  // Opening is where a damaged or locked archive shows first: fail here.
  child_ = std::make_unique<RarChild>(path_, password_, 0, limits_);
}

RarReader::~RarReader() {
  child_.reset();
  if (password_) base::secure_wipe(password_->data(), password_->size());
}

RarChild& RarReader::child_after_met() {
  if (!child_ || !child_->alive()) {
    child_.reset();
    child_ = std::make_unique<RarChild>(path_, password_, seen_, limits_);
  }
  return *child_;
}

RarChild& RarReader::child_on_current() {
  if (!child_ || !child_->alive()) {
    child_.reset();
    child_ = std::make_unique<RarChild>(path_, password_, seen_ ? seen_ - 1 : 0, limits_);
    Entry again;
    if (seen_ && !child_->next_entry(again))
      throw FormatError(FormatError::Kind::Corrupt, "RAR: an entry met before is gone on reading it again");
  }
  return *child_;
}

// An entry's data left half-read ends the child decoding it: the library
// has no way to stop a decode but to finish it.
void RarReader::drop_read() {
  if (child_ && child_->reading()) child_->kill();
  pulling_ = false;
  block_ = {};
}

bool RarReader::next_entry(Entry& entry) {
  drop_read();
  if (std::exchange(pending_, false) && child_ && child_->alive()) child_->skip_and_ask_next();
  if (!child_after_met().next_entry(entry)) {
    // A walk to the end has counted the entries: no second pass needed.
    if (!count_) count_ = seen_;
    return false;
  }
  ++seen_;
  pending_ = true;
  return true;
}

void RarReader::skip() {
  if (pulling_) return drop_read();
  if (!pending_) return;
  pending_ = false;
  // A child that died passes over the entry by starting after it.
  if (child_ && child_->alive()) child_->skip();
}

void RarReader::read_to(const DataSink& sink) {
  if (pulling_) throw std::logic_error("RAR entry already being read in pull form");
  if (!pending_) return;
  pending_ = false;
  RarChild& child = child_on_current();
  child.start_read();
  try {
    for (;;) {
      const std::span<const uint8_t> block = child.next_block();
      if (block.empty()) return;
      sink(block);
    }
  } catch (...) {
    // The sink stopped the read (a cancel, a full disk): so does the child.
    if (child.reading()) child.kill();
    throw;
  }
}

size_t RarReader::read_data(std::span<uint8_t> buffer) {
  if (!pulling_) {
    if (!pending_) return 0;
    pending_ = false;
    child_on_current().start_read();
    pulling_ = true;
  }
  if (block_.empty()) {
    try {
      block_ = child_->next_block();
    } catch (...) {
      pulling_ = false;
      throw;
    }
    if (block_.empty()) {
      pulling_ = false;
      return 0;
    }
  }
  const size_t n = std::min(buffer.size(), block_.size());
  std::memcpy(buffer.data(), block_.data(), n);
  block_ = block_.subspan(n);
  return n;
}

std::optional<uint64_t> RarReader::volumes_size() {
  uint64_t total = 0;
  for (const auto& part : set_volumes(path_)) {
    std::error_code ec;
    const uint64_t size = std::filesystem::file_size(part, ec);
    if (!ec) total += size;
  }
  return total;
}

std::optional<uint64_t> RarReader::entry_count() {
  if (!count_) {
    if (child_ && child_->alive() && !child_->reading())
      count_ = child_->count();
    else
      count_ = RarChild(path_, password_, 0, limits_).count();
  }
  return count_;
}

}  // namespace morvane::formats::rar
