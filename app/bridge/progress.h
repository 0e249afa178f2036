// Progress events and the process-wide cancel flag.
//
// Progress is a state, not a log: it is sent with AppHandle::emit_state, so
// a page that falls behind sees the newest step of each event, not every
// step. Long operations report a step as a pair: the payload event
// ("compress_progress" or "extract_progress") with a ProgressPayload, then
// its "_pct" companion with the bare percentage. The front end listens to the
// payload events only and accepts a bare number there as well.
//
// Operations: a command that reports progress takes an optional operation
// id from the page (the contract marks it). While it runs, its AppHandle is
// an OperationHandle, and every payload event and notice it sends carries
// {"operation": id}, so a screen follows its own operation and never
// another's. The bare-percentage events carry no id.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/bridge/app_handle.h"

namespace morvane::app {

inline constexpr std::string_view kCompressProgress = "compress_progress";
inline constexpr std::string_view kCompressProgressPct = "compress_progress_pct";
inline constexpr std::string_view kExtractProgress = "extract_progress";
inline constexpr std::string_view kExtractProgressPct = "extract_progress_pct";
// The argument that names an operation (see above).
inline constexpr std::string_view kOperationIdKey = "operationId";
// Sent once after a compression that left links out: {"links_left_out": N,
// "links": [the first 20 paths]}.
inline constexpr std::string_view kCompressNotice = "compress_notice";

struct ProgressPayload {
  uint32_t percent = 0;
  std::string stage;
};

// The application handle as one operation sees it: everything goes to
// `inner`, and progress sent through it carries `operation`.
class OperationHandle final : public AppHandle {
 public:
  OperationHandle(AppHandle& inner, std::string operation) : inner_(inner), operation_(std::move(operation)) {}

  void emit(std::string_view event, std::string payload_json) override { inner_.emit(event, std::move(payload_json)); }
  void emit_state(std::string_view event, std::string payload_json, std::string_view key = {}) override {
    inner_.emit_state(event, std::move(payload_json), key);
  }
  std::string_view operation() const override { return operation_; }
  void exit(int status) override { inner_.exit(status); }
  void pick_path(DialogRequest request, std::function<void(std::optional<std::string>)> done) override {
    inner_.pick_path(std::move(request), std::move(done));
  }
  void open_with_system(const std::string& target) override { inner_.open_with_system(target); }
  void start_drag(const std::string& window, const std::vector<std::string>& paths) override {
    inner_.start_drag(window, paths);
  }
  TaskRuntime& runtime() override { return inner_.runtime(); }
  const std::vector<std::string>& launch_arguments() const override { return inner_.launch_arguments(); }

 private:
  AppHandle& inner_;
  std::string operation_;
};

Json to_json(const ProgressPayload& payload);

// Letters, digits, '-', '/', ':' and '_' only.
bool valid_event_name(std::string_view name);

// Sends `payload` as event `event` to every web view. Throws
// std::invalid_argument for an illegal event name, sending nothing.
void emit_progress(AppHandle& app, std::string_view event, ProgressPayload payload);
// The same with a bare percentage as the payload.
void emit_progress(AppHandle& app, std::string_view event, uint32_t percent);

// Sends the kCompressNotice of links a compression left out: how many, and
// the first of them (the system's bytes, sent as wire text); it carries the
// operation id of `app` when it has one.
void notify_links_left_out(AppHandle& app, uint64_t count, const std::vector<std::string>& first);

// One reported step: the payload event, then its "_pct" companion.
void report_progress(AppHandle& app, std::string_view event, uint32_t percent, std::string stage);

// Cancelling. Each cancellable call gets a token of its own when the
// dispatcher takes it (in the order calls arrive, so a cancel sent right
// after the call, before its task starts, still reaches it); its work polls
// that token between entries and chunks, and the token is live until the
// call has answered. The cancel commands set every live token, so one
// request stops everything running at that moment, while a call that
// arrives later starts with a fresh token and never clears another's.
using CancelToken = std::shared_ptr<std::atomic<bool>>;

// A fresh token (false), live until its last holder lets it go.
CancelToken start_cancellable();

// CANCEL_FLAG records that a cancel was asked (for whoever watches the
// program from outside: the test servers); no operation reads it. Relaxed
// order is enough: a flag carries no other data with it.
inline std::atomic<bool> CANCEL_FLAG{false};

// Sets CANCEL_FLAG and every live token.
void request_cancel();
inline void clear_cancel() { CANCEL_FLAG.store(false, std::memory_order_relaxed); }
inline bool cancel_requested() { return CANCEL_FLAG.load(std::memory_order_relaxed); }

}  // namespace morvane::app
