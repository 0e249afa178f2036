/*
 * Turns a request path into a body, a content type and, for HTML, a policy. serve_asset tries a
 * list of keys; get_asset looks each one up in its single possible slot and decompresses the
 * stream anew on each call. The key that hit, not the request, decides the content type and
 * whether script hashes join the policy. These functions only read the table and keep no state
 * between calls.
 */
#include "app/assets/asset_table.h"

#include <brotli/decode.h>

#include <memory>

namespace morvane::app {

const AssetEntry* find_asset(const AssetTable& table, std::string_view path) {
  // phf_slot takes remainders by the table's counts, so an empty table must be turned away first.
  if (table.entries.empty()) return nullptr;
  const AssetEntry& e = table.entries[phf_slot(path, table.seed, table.displacements, table.entries.size())];
  // phf_slot yields some slot for an unknown path too; only this comparison tells a hit from a
  // miss.
  return e.path == path ? &e : nullptr;
}

std::optional<std::string> brotli_decode(std::span<const unsigned char> stream) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> dec(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!dec) return std::nullopt;
  std::string out;
  out.reserve(stream.size());
  constexpr size_t kWindow = 4096;
  unsigned char buffer[kWindow];
  size_t offset = 0;
  // Each pass offers up to 4096 input bytes and an empty output window. The decoder may leave
  // input unread when the window fills, so offset moves only by what was consumed and the rest is
  // offered again.
  for (;;) {
    size_t avail_in = std::min(kWindow, stream.size() - offset);
    const uint8_t* next_in = stream.data() + offset;
    const size_t given = avail_in;
    size_t avail_out = kWindow;
    uint8_t* next_out = buffer;
    auto result = BrotliDecoderDecompressStream(dec.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
    offset += given - avail_in;
    out.append(reinterpret_cast<char*>(buffer), kWindow - avail_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes after the end of the stream mean the entry is not one stream.
      if (offset != stream.size()) return std::nullopt;
      return out;
    }
    if (result == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
    // The input is used up and the decoder still wants more: the stream is truncated. Without this
    // exit the loop would offer zero bytes forever.
    if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && offset == stream.size()) return std::nullopt;
  }
}

std::optional<std::string> get_asset(const AssetTable& table, std::string_view path) {
  const AssetEntry* e = find_asset(table, path);
  if (e == nullptr) return std::nullopt;
  return brotli_decode({e->data, e->size});
}

std::vector<std::string_view> page_script_hashes(const AssetTable& table, std::string_view page) {
  std::vector<std::string_view> out(table.global_script_hashes.begin(), table.global_script_hashes.end());
  if (!table.pages.empty()) {
    const auto& p = table.pages[phf_slot(page, table.seed, table.page_displacements, table.pages.size())];
    if (p.page == page) out.insert(out.end(), p.hashes.begin(), p.hashes.end());
  }
  return out;
}

std::string_view content_type_for(std::string_view path) {
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  // A dot before the last slash belongs to a folder: in "/dir.d/file" the dot is at 4 and the
  // slash at 6.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  const std::string_view ext = path.substr(dot + 1);
  struct Type {
    std::string_view ext, type;
  };
  static constexpr Type kTypes[] = {
      {"html", "text/html; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"png", "image/png"},
      {"webp", "image/webp"},
      {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"},
      {"json", "application/json"},
  };
  for (const auto& t : kTypes)
    if (t.ext == ext) return t.type;
  return "application/octet-stream";
}

std::string csp_with_script_hashes(std::string_view csp, std::span<const std::string_view> hashes) {
  // Browsers apply default-src to scripts when script-src is absent, so the policy can stay as it
  // is.
  if (hashes.empty()) return std::string(csp);
  // Sources of default-src, up to its ";".
  std::string sources;
  auto pos = csp.find("default-src");
  if (pos != std::string_view::npos) {
    auto start = pos + std::string_view("default-src").size();
    auto end = csp.find(';', start);
    // Keeps the leading space: "default-src 'self'; ..." gives " 'self'", which is appended
    // directly to "script-src" below.
    sources = std::string(csp.substr(start, end == std::string_view::npos ? end : end - start));
  }
  std::string out(csp);
  if (!out.empty() && out.back() != ';') out += ';';
  if (!out.empty()) out += ' ';
  out += "script-src";
  out += sources;
  for (auto h : hashes) {
    out += ' ';
    out += h;
  }
  out += ';';
  return out;
}

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view request_path,
                                       std::string_view base_csp) {
  std::string rest(request_path);
  if (!rest.empty() && rest.front() == '/') rest.erase(0, 1);
  if (rest.empty()) rest = "index.html";
  // Runs after the leading slash is removed, so a leading backslash survives as a second "/" and
  // the exact key misses.
  for (char& c : rest)
    if (c == '\\') c = '/';
  const std::string candidates[] = {"/" + rest, "/" + rest + ".html", "/" + rest + "/index.html", "/index.html"};
  for (const auto& key : candidates) {
    auto body = get_asset(table, key);
    if (!body) continue;
    ServedAsset out{key, std::string(content_type_for(key)), std::move(*body), {}};
    if (key.ends_with(".html")) out.csp = csp_with_script_hashes(base_csp, page_script_hashes(table, key));
    return out;
  }
  return std::nullopt;
}

}  // namespace morvane::app
