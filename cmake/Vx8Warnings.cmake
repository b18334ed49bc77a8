# Compile options every project target takes: warnings on, and the sanitizers
# when the build asks for them.
add_library(vx8_options INTERFACE)
target_compile_options(vx8_options INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Wunused -Woverloaded-virtual
  -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough)
if(VX8_SANITIZE)
  target_compile_options(vx8_options INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(vx8_options INTERFACE -fsanitize=address,undefined)
endif()
if(VX8_FUZZ)
  target_compile_options(vx8_options INTERFACE -fsanitize=fuzzer-no-link)
endif()
