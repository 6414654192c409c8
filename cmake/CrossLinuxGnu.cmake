# What the toolchain files share: Debian's cross compiler for TALLY_CROSS_TRIPLE, its
# target libraries in /usr/<triple> as the only place to find libraries and packages,
# and programs that run under qemu-user without a sysroot prefix. qemu's -L or
# QEMU_LD_PREFIX would send every absolute path the tool opens into the sysroot (SYS:
# and : would name /usr/<triple>), so each program names the sysroot's loader itself
# and carries an RPATH to its libraries. --disable-new-dtags makes it DT_RPATH, which
# also serves the libraries that other libraries and dlopen'ed modules need.
set(TALLY_CROSS_SYSROOT /usr/${TALLY_CROSS_TRIPLE})

set(CMAKE_C_COMPILER ${TALLY_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TALLY_CROSS_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH ${TALLY_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# TALLY_CROSS_FOR_QEMU=OFF builds for a real machine of the target instead, as the
# packages need: the toolchain's own program interpreter (/lib/ld.so.1 on powerpc,
# /lib/ld-linux-aarch64.so.1 on arm64) and no search path into this machine's sysroot.
# try_compile sees the same choice.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TALLY_CROSS_FOR_QEMU)
if(NOT DEFINED TALLY_CROSS_FOR_QEMU OR TALLY_CROSS_FOR_QEMU)
  set(tally_cross_rpath "-Wl,-rpath,${TALLY_CROSS_SYSROOT}/lib -Wl,--disable-new-dtags")
  set(CMAKE_EXE_LINKER_FLAGS_INIT
      "-Wl,--dynamic-linker=${TALLY_CROSS_SYSROOT}/lib/${TALLY_CROSS_LOADER} ${tally_cross_rpath}")
  set(CMAKE_SHARED_LINKER_FLAGS_INIT "${tally_cross_rpath}")
  set(CMAKE_MODULE_LINKER_FLAGS_INIT "${tally_cross_rpath}")
endif()

# What CMake and CTest start themselves (test discovery, the test programs) goes through
# the emulator; what the tests start in turn reaches it through binfmt_misc, which
# cross/test.sh registers for the test run.
find_program(TALLY_CROSS_EMULATOR ${TALLY_CROSS_QEMU})
if(TALLY_CROSS_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TALLY_CROSS_EMULATOR})
endif()
