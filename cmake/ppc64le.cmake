# Cross-building for 64-bit little-endian PowerPC Linux with Debian's cross compiler. The sysroot
# holds the target's own packages (C and C++ runtimes, OpenSSL, SoftHSM, the PKCS#11 header) and a
# GoogleTest built for the target; scripts/lib/ppc64le-sysroot.sh prepares it. Test programs run
# under user-mode emulation, which loads the target's dynamic loader and libraries from there.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ppc64le)

set(TXV_PPC64LE_TRIPLET powerpc64le-linux-gnu)
cmake_path(ABSOLUTE_PATH CMAKE_CURRENT_LIST_DIR NORMALIZE OUTPUT_VARIABLE txv_source_dir)
cmake_path(GET txv_source_dir PARENT_PATH txv_source_dir)
set(TXV_PPC64LE_SYSROOT ${txv_source_dir}/build/ppc64le-sysroot)
if(NOT EXISTS ${TXV_PPC64LE_SYSROOT}/usr/include/openssl)
    message(FATAL_ERROR "no ppc64le sysroot at ${TXV_PPC64LE_SYSROOT}; scripts/test ppc64le prepares it")
endif()

set(CMAKE_C_COMPILER ${TXV_PPC64LE_TRIPLET}-gcc-12)
set(CMAKE_CXX_COMPILER ${TXV_PPC64LE_TRIPLET}-g++-12)

# The cross compiler keeps its own C library and libstdc++; the sysroot adds the target's packages,
# multiarch folders included.
set(CMAKE_SYSROOT ${TXV_PPC64LE_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# FindOpenSSL consults pkg-config first; it must read the target's .pc files, not the host's.
set(ENV{PKG_CONFIG_LIBDIR}
    ${TXV_PPC64LE_SYSROOT}/usr/lib/${TXV_PPC64LE_TRIPLET}/pkgconfig:${TXV_PPC64LE_SYSROOT}/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${TXV_PPC64LE_SYSROOT})

# CTest, and GoogleTest's discovery at build time, start every test program through this. -L makes
# the emulator take the dynamic loader, and every absolute path that exists in the sysroot, from
# there, so the programs find the target's libraries without a library path of their own.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-ppc64le -L ${TXV_PPC64LE_SYSROOT})
