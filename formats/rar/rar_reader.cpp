#include "formats/rar/rar_reader.h"

#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "base/io.h"

namespace morvane::formats::rar {

namespace {

// Thrown by the pump's sink to stop a decode nobody reads any more.
struct Abandoned {};

}  // namespace

struct RarReader::Pump {
  std::mutex m;
  std::condition_variable cv;
  std::vector<uint8_t> block;
  size_t pos = 0;
  bool ready = false;    // `block` holds data not yet taken
  bool done = false;     // the decode has ended
  bool abandon = false;  // the reader wants the decode stopped
  std::exception_ptr error;
  std::thread thread;
};

RarReader::RarReader(const std::filesystem::path& path, std::optional<std::string> password)
    : path_(path), password_(password), archive_(path, RarArchive::Mode::Extract, std::move(password)) {}

RarReader::~RarReader() {
  stop_pump();
  if (password_) base::secure_wipe(password_->data(), password_->size());
}

void RarReader::stop_pump() {
  if (!pump_) return;
  {
    std::lock_guard lock(pump_->m);
    pump_->abandon = true;
  }
  pump_->cv.notify_all();
  if (pump_->thread.joinable()) pump_->thread.join();
  pump_.reset();
}

bool RarReader::next_entry(Entry& entry) {
  stop_pump();
  if (pending_) skip();
  if (!archive_.next_entry(entry)) {
    // A walk to the end has counted the entries: no second pass needed.
    if (!count_) count_ = seen_;
    return false;
  }
  ++seen_;
  pending_ = true;
  return true;
}

void RarReader::skip() {
  if (pump_) {
    stop_pump();
    return;
  }
  if (!pending_) return;
  pending_ = false;
  archive_.skip();
}

void RarReader::read_to(const DataSink& sink) {
  if (pump_) throw std::logic_error("RAR entry already being read in pull form");
  if (!pending_) return;
  pending_ = false;
  archive_.test(sink);
}

size_t RarReader::read_data(std::span<uint8_t> buffer) {
  if (!pump_) {
    if (!pending_) return 0;
    pending_ = false;
    pump_ = std::make_unique<Pump>();
    Pump* p = pump_.get();
    p->thread = std::thread([this, p] {
      std::exception_ptr error;
      try {
        archive_.test([p](std::span<const uint8_t> data) {
          std::unique_lock lock(p->m);
          p->cv.wait(lock, [p] { return !p->ready || p->abandon; });
          if (p->abandon) throw Abandoned{};
          p->block.assign(data.begin(), data.end());
          p->pos = 0;
          p->ready = !data.empty();
          p->cv.notify_all();
        });
      } catch (const Abandoned&) {
      } catch (...) {
        error = std::current_exception();
      }
      std::lock_guard lock(p->m);
      p->error = error;
      p->done = true;
      p->cv.notify_all();
    });
  }
  Pump* p = pump_.get();
  std::unique_lock lock(p->m);
  p->cv.wait(lock, [p] { return p->ready || p->done; });
  if (p->ready) {
    size_t n = std::min(buffer.size(), p->block.size() - p->pos);
    std::memcpy(buffer.data(), p->block.data() + p->pos, n);
    p->pos += n;
    if (p->pos == p->block.size()) {
      p->ready = false;
      p->cv.notify_all();
    }
    return n;
  }
  std::exception_ptr error = p->error;
  lock.unlock();
  p->thread.join();
  pump_.reset();
  if (error) std::rethrow_exception(error);
  return 0;
}

std::optional<uint64_t> RarReader::entry_count() {
  if (!count_) {
    RarArchive list(path_, RarArchive::Mode::List, password_);
    Entry e;
    uint64_t n = 0;
    while (list.next_entry(e)) {
      list.skip();
      ++n;
    }
    count_ = n;
  }
  return count_;
}

}  // namespace morvane::formats::rar
