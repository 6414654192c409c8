# Cross build for 32-bit big-endian PowerPC Linux with Debian's g++-powerpc-linux-gnu,
# run under qemu-user (make cross ARCH=powerpc, make test-cross).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR powerpc)
set(TALLY_CROSS_TRIPLE powerpc-linux-gnu)
set(TALLY_CROSS_LOADER ld.so.1)
set(TALLY_CROSS_QEMU qemu-ppc-static)
include(${CMAKE_CURRENT_LIST_DIR}/CrossLinuxGnu.cmake)
