// Progress events and the process-wide cancel flag.
//
// Progress is a state, not a log: it is sent with AppHandle::emit_state, so
// a page that falls behind sees the newest step of each event, not every
// step. Long operations report a step as a pair: the payload event
// ("compress_progress" or "extract_progress") with a ProgressPayload, then
// its "_pct" companion with the bare percentage. The front end listens to the
// payload events only and accepts a bare number there as well.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/commands/app_handle.h"

namespace morvane::app {

inline constexpr std::string_view kCompressProgress = "compress_progress";
inline constexpr std::string_view kCompressProgressPct = "compress_progress_pct";
inline constexpr std::string_view kExtractProgress = "extract_progress";
inline constexpr std::string_view kExtractProgressPct = "extract_progress_pct";
// Sent once after a compression that left links out: {"links_left_out": N,
// "links": [the first 20 paths]}.
inline constexpr std::string_view kCompressNotice = "compress_notice";

struct ProgressPayload {
  uint32_t percent = 0;
  std::string stage;
};

Json to_json(const ProgressPayload& payload);

// Letters, digits, '-', '/', ':' and '_' only.
bool valid_event_name(std::string_view name);

// Sends `payload` as event `event` to every web view. Throws
// std::invalid_argument for an illegal event name, sending nothing.
void emit_progress(AppHandle& app, std::string_view event, ProgressPayload payload);
// The same with a bare percentage as the payload.
void emit_progress(AppHandle& app, std::string_view event, uint32_t percent);

// One reported step: the payload event, then its "_pct" companion.
void report_progress(AppHandle& app, std::string_view event, uint32_t percent, std::string stage);

// The one cancel flag of the window program. The cancel commands set it;
// compression, extraction and conversion calls clear it when the dispatcher
// takes them (so a cancel sent before their task starts still counts),
// archive drag and preview when they start;
// engines poll it between entries and chunks. Relaxed order is enough: the
// flag carries no other data with it.
inline std::atomic<bool> CANCEL_FLAG{false};

inline void request_cancel() { CANCEL_FLAG.store(true, std::memory_order_relaxed); }
inline void clear_cancel() { CANCEL_FLAG.store(false, std::memory_order_relaxed); }
inline bool cancel_requested() { return CANCEL_FLAG.load(std::memory_order_relaxed); }

}  // namespace morvane::app
