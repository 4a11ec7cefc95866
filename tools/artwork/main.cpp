// Writes every image of the artwork table into the bundle folder, each at
// two pixels per point ("<name>.png") and finer, for an interface drawn at
// more than two ("<name>@3x.png", or "@4x" where three would split a pixel):
//   artwork <bundle dir>     draw and write all PNGs
//   artwork --list           print the names, one a line
// Images that come out the same (the panel's knobs share one look) are
// written once, the other names hard links to it: the program decodes and
// keeps such a file once for all its names, and the bundle holds it once.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tools/artwork/artwork_table.h"
#include "tools/artwork/painter.h"

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--list") {
    for (const artwork::Entry& e : artwork::table()) std::printf("%s\n", e.name.c_str());
    return 0;
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <bundle dir> | --list\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const auto& entries = artwork::table();
  std::atomic<size_t> next{0};
  std::atomic<int> failures{0};
  std::mutex writtenMutex;
  std::vector<std::filesystem::path> written;
  const unsigned workers = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < workers; ++w) {
    threads.emplace_back([&] {
      for (size_t i = next++; i < entries.size(); i = next++) {
        const artwork::Entry& e = entries[i];
        for (const auto& [scale, suffix] : {std::pair<double, std::string>{artwork::kScale, ".png"},
                                             std::pair<double, std::string>{artwork::highScale(e), artwork::highSuffix(e)}}) {
          auto image = artwork::paint(e, scale);
          std::string error;
          if (!image || !image->writePNG(dir / (e.name + suffix), &error)) {
            std::fprintf(stderr, "artwork: cannot write %s%s: %s\n", e.name.c_str(), suffix.c_str(), error.c_str());
            ++failures;
          } else {
            std::lock_guard<std::mutex> lock(writtenMutex);
            written.push_back(dir / (e.name + suffix));
          }
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  // Same bytes, one file. Encoding is deterministic, so the same picture
  // gives the same bytes; the table's order keeps the first name's file.
  std::sort(written.begin(), written.end());
  const auto contents = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  std::multimap<std::pair<size_t, size_t>, std::filesystem::path> seen;  // (size, hash) -> file
  for (const auto& path : written) {
    const std::string bytes = contents(path);
    const std::pair<size_t, size_t> key{bytes.size(), std::hash<std::string>{}(bytes)};
    auto [from, to] = seen.equal_range(key);
    auto it = std::find_if(from, to, [&](const auto& kv) { return contents(kv.second) == bytes; });
    if (it == to) {
      seen.emplace(key, path);
      continue;
    }
    if (std::filesystem::equivalent(it->second, path, ec)) continue;
    // Linked under a temporary name first, so the name is never missing.
    const std::filesystem::path link = path.string() + ".link";
    std::filesystem::remove(link, ec);
    std::filesystem::create_hard_link(it->second, link, ec);
    if (!ec) std::filesystem::rename(link, path, ec);
    // A folder without hard links keeps the copy.
    if (ec) std::filesystem::remove(link, ec);
  }
  return failures == 0 ? 0 : 1;
}
