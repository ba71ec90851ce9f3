# Cross build for 64-bit Arm Linux with Debian's cross toolchain
# (g++-aarch64-linux-gnu); the tests run under qemu user-mode emulation
# (qemu-user), with the target's libraries taken from the cross sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(OLMK_AARCH64_PREFIX aarch64-linux-gnu CACHE STRING "Cross toolchain prefix")
set(OLMK_AARCH64_SYSROOT /usr/aarch64-linux-gnu CACHE PATH "Target libraries for the emulator")

set(CMAKE_C_COMPILER ${OLMK_AARCH64_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${OLMK_AARCH64_PREFIX}-g++)

set(CMAKE_FIND_ROOT_PATH ${OLMK_AARCH64_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(OLMK_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static)
if(OLMK_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${OLMK_QEMU_AARCH64} -L ${OLMK_AARCH64_SYSROOT})
endif()
