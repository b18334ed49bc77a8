#include "platform/TextCodec.h"

#include <iconv.h>

#include <cerrno>
#include <system_error>

namespace vx8::platform {
namespace {

// Converts with iconv, putting aReplacement in place of every input sequence that has no
// form in the target and skipping one byte of it.
std::string Convert(const char* aTo, const char* aFrom, std::string_view aText,
                    std::string_view aReplacement) {
  iconv_t cd = iconv_open(aTo, aFrom);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    throw std::system_error(errno, std::generic_category(), "iconv_open");
  }
  std::string out;
  out.reserve(aText.size() * 2);
  std::string input(aText);
  char* in = input.data();
  std::size_t inLeft = input.size();
  char buffer[256];
  while (inLeft > 0) {
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    const std::size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    out.append(buffer, sizeof buffer - outLeft);
    if (rc == static_cast<std::size_t>(-1)) {
      if (errno == E2BIG) {
        continue;
      }
      // EILSEQ or EINVAL: an input sequence without a form in the target.
      out.append(aReplacement);
      ++in;
      --inLeft;
      if (aFrom[0] == 'U') {  // skip the continuation bytes of a broken UTF-8 sequence
        while (inLeft > 0 && (static_cast<unsigned char>(*in) & 0xC0U) == 0x80U) {
          ++in;
          --inLeft;
        }
      }
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace

std::string Cp1251ToUtf8(std::string_view aText) {
  return Convert("UTF-8", "CP1251", aText, "\xEF\xBF\xBD");
}

std::string Utf8ToCp1251(std::string_view aText) {
  return Convert("CP1251", "UTF-8", aText, "?");
}

}  // namespace vx8::platform
