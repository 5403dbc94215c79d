# Cross-build for Linux arm64 (aarch64) with Debian's g++-aarch64-linux-gnu; tests run
# under qemu-aarch64 (Debian's qemu-user), as the Windows ones run under Wine.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Static, as released: the binaries run under qemu-aarch64 without the arm64 loader
# and libraries (no -L /usr/aarch64-linux-gnu, no QEMU_LD_PREFIX). Linking GoogleTest
# so warns that getaddrinfo needs glibc's shared libraries at run time: only its
# --gtest_stream_result_to calls it, which the tests never use.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
find_program(QEMU_AARCH64 qemu-aarch64)
if(QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QEMU_AARCH64})
endif()
