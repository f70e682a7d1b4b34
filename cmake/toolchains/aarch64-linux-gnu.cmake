# Cross build for 64-bit Arm Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu):
#   cmake -S . -B build/arm64 -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
# The programs and tests run under qemu-user (see scripts/test.sh, stage
# arm64), which finds the arm64 C and C++ runtimes in the cross compiler's
# folder.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(ORVIK_CROSS_PREFIX aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${ORVIK_CROSS_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${ORVIK_CROSS_PREFIX}-g++)
set(CMAKE_AR ${ORVIK_CROSS_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${ORVIK_CROSS_PREFIX}-ranlib CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${ORVIK_CROSS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under qemu-user when CMake or CTest runs them.
find_program(ORVIK_QEMU NAMES qemu-aarch64 qemu-aarch64-static)
if(ORVIK_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ORVIK_QEMU} -L /usr/${ORVIK_CROSS_PREFIX})
endif()
