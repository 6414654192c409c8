# 64-bit file offsets everywhere, and 64-bit time_t where the C library offers it
# (glibc 2.34 and later; on 64-bit processors both are the default already).
include(CheckCXXSourceCompiles)

add_compile_definitions(_FILE_OFFSET_BITS=64)

set(CMAKE_REQUIRED_DEFINITIONS -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64)
set(CMAKE_REQUIRED_QUIET ON)
check_cxx_source_compiles([[
#include <ctime>
static_assert(sizeof(time_t) == 8, "no 64-bit time_t");
int main() { return 0; }
]] TALLY_HAVE_64_BIT_TIME)
unset(CMAKE_REQUIRED_DEFINITIONS)
unset(CMAKE_REQUIRED_QUIET)
if(TALLY_HAVE_64_BIT_TIME)
  add_compile_definitions(_TIME_BITS=64)
else()
  message(STATUS "The C library has no 64-bit time_t for this target: _TIME_BITS is not set")
endif()
