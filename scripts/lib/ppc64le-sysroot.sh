# shellcheck shell=bash
# Sourced by scripts/test for the ppc64le preset. txv_ppc64le_sysroot ROOT fills ROOT/build/ppc64le-sysroot
# with Debian's ppc64el packages that the cross build links to and the emulated tests load, builds
# GoogleTest into it for the target, and writes the host commands that run target tools under the
# emulator. apt works on a private state under build/, so the host's own package database is never
# touched; the packages come through apt from the signed archive like any other. Once done it only
# checks its stamp.

# What the host needs to build for the target and to run its programs.
# shellcheck disable=SC2034 # used by scripts/test
TXV_PPC64LE_HOST_PACKAGES=(g++-powerpc64le-linux-gnu qemu-user googletest)

# The target's packages; apt adds whatever they depend on. softhsm2-util is not among them: the
# host's writes the same token files, byte order included, and needs no emulator.
TXV_PPC64LE_TARGET_PACKAGES=(libc6 libstdc++6 libssl3 libssl-dev libp11-kit-dev libsofthsm2 opensc)

# Target programs that the tests run by name. A host build of them could not load a ppc64le module.
TXV_PPC64LE_EMULATED_TOOLS=(pkcs11-tool)

txv_ppc64le_sysroot() {
    local root=$1
    local sysroot=$root/build/ppc64le-sysroot
    local state=$root/build/ppc64le-apt
    local tools=$root/build/ppc64le-emulated-tools
    local stamp=$sysroot/.complete
    # Changing what goes in, or how, makes the next run start again from nothing.
    local recipe
    recipe="packages: ${TXV_PPC64LE_TARGET_PACKAGES[*]}; googletest: $(dpkg-query -W -f='${Version}' googletest)"

    txv_ppc64le_tools "$sysroot" "$tools"
    if [[ -f $stamp && $(<"$stamp") == "$recipe" ]]; then
        return 0
    fi

    echo "preparing the ppc64le sysroot in $sysroot"
    rm -rf "$sysroot" "$state/cache/archives"
    mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$sysroot"
    : >"$state/status"

    local apt=(apt-get -q
        -o APT::Architecture=ppc64el -o APT::Architectures::=ppc64el
        -o Dir::State="$state" -o Dir::State::Lists="$state/lists" -o Dir::State::status="$state/status"
        -o Dir::Cache="$state/cache" -o Debug::NoLocking=1)
    # As root apt downloads as its own unprivileged user, which may not reach a clone under /root.
    [[ $(id -u) -ne 0 ]] || apt+=(-o APT::Sandbox::User=root)

    "${apt[@]}" update
    # The state lists nothing as installed, so apt fetches the whole closure of dependencies.
    "${apt[@]}" install -y --download-only --no-install-recommends "${TXV_PPC64LE_TARGET_PACKAGES[@]}" </dev/null

    local deb
    for deb in "$state"/cache/archives/*.deb; do
        dpkg-deb -x "$deb" "$sysroot"
    done

    # An absolute link would lead out of the sysroot, to the host's files; the dynamic loader's is one.
    local link target
    while IFS= read -r -d '' link; do
        target=$(readlink "$link")
        ln -sfn "$(realpath -m -s --relative-to="$(dirname "$link")" "$sysroot$target")" "$link"
    done < <(find "$sysroot" -type l -lname '/*' -print0)

    txv_ppc64le_googletest "$root" "$sysroot"
    printf '%s' "$recipe" >"$stamp"
}

# The target's GoogleTest and GoogleMock, from the host's copy of the sources, installed into the
# sysroot where find_package finds them as it would a system's.
txv_ppc64le_googletest() {
    local root=$1 sysroot=$2
    local build=$root/build/ppc64le-googletest
    rm -rf "$build"
    cmake -S /usr/src/googletest -B "$build" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/ppc64le.cmake" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$sysroot/usr" \
        -DCMAKE_INSTALL_LIBDIR=lib/powerpc64le-linux-gnu
    cmake --build "$build"
    cmake --install "$build" >/dev/null
}

# One host command for each target tool: it runs the sysroot's program under the emulator. The
# test preset puts their folder first on PATH.
txv_ppc64le_tools() {
    local sysroot=$1 tools=$2 tool
    mkdir -p "$tools"
    for tool in "${TXV_PPC64LE_EMULATED_TOOLS[@]}"; do
        # shellcheck disable=SC2016 # "$@" is for the generated command
        printf '#!/bin/bash\nexec qemu-ppc64le -L %q %q "$@"\n' "$sysroot" "$sysroot/usr/bin/$tool" >"$tools/$tool.new"
        chmod +x "$tools/$tool.new"
        mv -f "$tools/$tool.new" "$tools/$tool"
    done
}
