// libFuzzer target for the JPEG decoder. The input is the file. Besides
// crashes, sanitizer reports and escaped exceptions, the run stops on a
// result that breaks the decoder's promises: a refusal without a reason,
// or pixels that do not match the size the decoder reports. Its seeds
// (corpus/, baseline and progressive, colour and grey, subsampled) were
// made by libjpeg-turbo's own encoder.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/gfx/jpeg_decoder.h"

namespace {

[[noreturn]] void broken(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s (%s)\n", what, detail.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string why;
  const auto decoded = platform::decodeJPEG(std::span<const uint8_t>(data, size), &why);
  if (!decoded) {
    if (why.empty()) broken("refused without a reason", "");
    return 0;
  }
  if (decoded->width < 1 || decoded->height < 1) broken("accepted without pixels", "");
  if (static_cast<int64_t>(decoded->width) * decoded->height > platform::kMaxJPEGPixels) broken("larger than the bound", "");
  if (decoded->bgra.size() != static_cast<size_t>(decoded->width) * decoded->height * 4)
    broken("pixels do not match the size", std::to_string(decoded->bgra.size()));
  for (size_t i = 3; i < decoded->bgra.size(); i += 4)
    if (decoded->bgra[i] != 255) broken("a JPEG pixel that is not opaque", std::to_string(i));
  return 0;
}
