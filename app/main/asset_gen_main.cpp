// morvane-asset-gen DIST OUT.cpp
//
// Build-time tool: compiles every file under the front end's build folder
// into a C++ source holding FRONTEND_ASSETS: one Brotli stream per distinct
// file (4 MiB window, best quality), a perfect-hash layout over the paths,
// and the SHA-256 sources of inline scripts for the content-security policy.
#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/assets/phf.h"
#include "base/ascii.h"

namespace fs = std::filesystem;
using morvane::app::PhfLayout;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string brotli(const std::string& data) {
  size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) size = data.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data())))
    throw std::runtime_error("brotli compression failed");
  out.resize(size);
  return out;
}

std::string sha256_source(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, EVP_sha256(), nullptr);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, digest, static_cast<int>(len));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

// Bodies of <script> elements without a src attribute.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> out;
  const std::string lower = morvane::base::ascii_lower(html);
  size_t pos = 0;
  while ((pos = lower.find("<script", pos)) != std::string::npos) {
    size_t tag_end = lower.find('>', pos);
    if (tag_end == std::string::npos) break;
    const std::string tag = lower.substr(pos, tag_end - pos);
    size_t close = lower.find("</script", tag_end);
    if (close == std::string::npos) break;
    if (tag.find(" src") == std::string::npos && close > tag_end + 1)
      out.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    pos = close + 1;
  }
  return out;
}

std::string cpp_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: morvane-asset-gen DIST OUT.cpp\n";
    return 2;
  }
  try {
    const fs::path dist = argv[1];
    std::vector<std::string> paths;
    std::vector<std::string> contents;
    for (const auto& e : fs::recursive_directory_iterator(dist)) {
      if (!e.is_regular_file()) continue;
      paths.push_back("/" + fs::relative(e.path(), dist).generic_string());
      contents.push_back(read_file(e.path()));
    }
    if (paths.empty()) throw std::runtime_error("no files under " + dist.string());

    // One stream per distinct content.
    std::map<std::string, size_t> stream_of_content;
    std::vector<std::string> streams;
    std::vector<size_t> stream_of_path(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
      auto [it, fresh] = stream_of_content.try_emplace(contents[i], streams.size());
      if (fresh) streams.push_back(brotli(contents[i]));
      stream_of_path[i] = it->second;
    }

    std::vector<std::string> pages;
    std::vector<std::vector<std::string>> page_hashes;
    for (size_t i = 0; i < paths.size(); ++i) {
      if (!paths[i].ends_with(".html")) continue;
      pages.push_back(paths[i]);
      page_hashes.emplace_back();
      for (const auto& s : inline_scripts(contents[i])) page_hashes.back().push_back(sha256_source(s));
    }

    // One seed serves both tables.
    std::vector<std::string_view> keys(paths.begin(), paths.end());
    std::vector<std::string_view> page_keys(pages.begin(), pages.end());
    uint64_t state = 0x6d6f7276616e6531ULL;
    std::optional<PhfLayout> layout, page_layout;
    for (int attempt = 0; attempt < 10000 && !(layout && (pages.empty() || page_layout)); ++attempt) {
      const uint64_t seed = morvane::app::phf_next_seed(state);
      layout = morvane::app::phf_layout_for_seed(keys, seed);
      if (layout && !pages.empty()) page_layout = morvane::app::phf_layout_for_seed(page_keys, seed);
    }
    if (!layout || (!pages.empty() && !page_layout)) throw std::runtime_error("no perfect-hash layout found");

    std::ostringstream o;
    o << "// Generated by morvane-asset-gen from the front end's build folder. Do not edit.\n"
      << "#include \"app/assets/asset_table.h\"\n\nnamespace morvane::app {\nnamespace {\n\n";
    for (size_t s = 0; s < streams.size(); ++s) {
      o << "alignas(16) const unsigned char kStream" << s << "[] = {";
      for (size_t i = 0; i < streams[s].size(); ++i) {
        if (i % 24 == 0) o << "\n";
        o << static_cast<unsigned>(static_cast<unsigned char>(streams[s][i])) << ",";
      }
      o << "\n};\n";
    }
    std::vector<size_t> path_in_slot(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) path_in_slot[layout->slot_of_key[i]] = i;
    o << "\nconst AssetEntry kEntries[] = {\n";
    for (size_t slot = 0; slot < paths.size(); ++slot) {
      size_t i = path_in_slot[slot];
      o << "    {" << cpp_string(paths[i]) << ", kStream" << stream_of_path[i] << ", sizeof kStream"
        << stream_of_path[i] << "},\n";
    }
    o << "};\n\nconst Displacement kDisplacements[] = {";
    for (auto d : layout->displacements) o << "{" << d.d1 << "u, " << d.d2 << "u}, ";
    o << "};\n\n";

    std::vector<size_t> page_in_slot(pages.size());
    for (size_t i = 0; i < pages.size(); ++i) page_in_slot[page_layout->slot_of_key[i]] = i;
    for (size_t i = 0; i < pages.size(); ++i) {
      o << "const std::string_view kPageHashes" << i << "[] = {";
      for (const auto& h : page_hashes[i]) o << cpp_string(h) << ", ";
      o << "std::string_view{}};\n";  // keeps the array non-empty; the span below excludes it
    }
    o << "const PageScriptHashes kPages[] = {\n";
    for (size_t slot = 0; slot < pages.size(); ++slot) {
      size_t i = page_in_slot[slot];
      o << "    {" << cpp_string(pages[i]) << ", {kPageHashes" << i << ", " << page_hashes[i].size() << "}},\n";
    }
    o << "};\nconst Displacement kPageDisplacements[] = {";
    if (page_layout)
      for (auto d : page_layout->displacements) o << "{" << d.d1 << "u, " << d.d2 << "u}, ";
    o << "};\n\n}  // namespace\n\n"
      << "extern const AssetTable FRONTEND_ASSETS;\n"
      << "const AssetTable FRONTEND_ASSETS = {\n    0x" << std::hex << layout->seed << std::dec << "ULL,\n"
      << "    kDisplacements,\n    kEntries,\n    {},\n    kPageDisplacements,\n    kPages,\n};\n\n"
      << "}  // namespace morvane::app\n";

    const fs::path out = argv[2];
    const fs::path tmp = out.string() + ".tmp";
    {
      std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
      f << o.str();
      if (!f) throw std::runtime_error("cannot write " + tmp.string());
    }
    fs::rename(tmp, out);
    size_t total = 0, packed = 0;
    for (const auto& c : contents) total += c.size();
    for (const auto& s : streams) packed += s.size();
    std::cout << "morvane-asset-gen: " << paths.size() << " files, " << streams.size() << " streams, " << total
              << " -> " << packed << " bytes\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "morvane-asset-gen: " << e.what() << "\n";
    return 1;
  }
}
