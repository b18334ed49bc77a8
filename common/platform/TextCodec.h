#pragma once
// Text conversion between the converters' single-byte code page (Windows-1251, Cyrillic) and
// UTF-8, the program's inner form. Pure functions, safe from any thread.

#include <string>
#include <string_view>

namespace vx8::platform {

// Every byte has a meaning in Windows-1251 except 0x98, which becomes U+FFFD.
std::string Cp1251ToUtf8(std::string_view aText);
// Characters without a Windows-1251 form, and invalid UTF-8, become '?'.
std::string Utf8ToCp1251(std::string_view aText);

}  // namespace vx8::platform
