# Cross build for 64-bit Arm Linux with Debian's g++-aarch64-linux-gnu, run under
# qemu-user (make cross ARCH=aarch64, make test-cross).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TALLY_CROSS_TRIPLE aarch64-linux-gnu)
set(TALLY_CROSS_LOADER ld-linux-aarch64.so.1)
set(TALLY_CROSS_QEMU qemu-aarch64-static)
include(${CMAKE_CURRENT_LIST_DIR}/CrossLinuxGnu.cmake)
