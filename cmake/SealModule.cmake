# Seals a built module: appends one line, QUARNEL-SHA256: and the SHA-256 of all the
# module's bytes before it, in lower-case hexadecimal, which the tool verifies before it
# loads the module (src/host/library_check.cpp). It guards against damage, not intent.
#   cmake -DMODULE=path -P SealModule.cmake
# Whatever rewrites a module (strip, objcopy) drops the line with the rest of what no
# section holds, so the seal is the last step of every module's build and install. A
# module that already ends with a seal is left as it is.
if(NOT DEFINED MODULE)
  message(FATAL_ERROR "SealModule.cmake: MODULE names the module to seal")
endif()
set(prefix "QUARNEL-SHA256:")
string(LENGTH "${prefix}" prefix_length)
math(EXPR seal_size "${prefix_length} + 64 + 1")
file(SIZE "${MODULE}" size)
if(size GREATER seal_size)
  math(EXPR seal_start "${size} - ${seal_size}")
  # Compared as hexadecimal: a read as text may bring a byte more.
  file(READ "${MODULE}" ending OFFSET ${seal_start} LIMIT ${prefix_length} HEX)
  string(HEX "${prefix}" prefix_hex)
  if(ending STREQUAL prefix_hex)
    return()
  endif()
endif()
file(SHA256 "${MODULE}" digest)
file(APPEND "${MODULE}" "${prefix}${digest}\n")
