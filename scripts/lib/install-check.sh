#!/usr/bin/env bash
# The install check: installs the release build into build/install, builds examples/ as a project
# of its own against that copy alone, and runs both examples from there on a throw-away SoftHSM
# token. Fails on any error.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$root/scripts/lib/install.sh"
source "$root/scripts/lib/demo-flow.sh"
txv_install "${TXV_PACKAGES[@]}"
cd "$root"

prefix=$root/build/install
examples=$root/build/install-examples
work=$root/build/install-check

fail() {
    echo "install check: $*" >&2
    exit 1
}

cmake --preset release >/dev/null
cmake --build --preset release
rm -rf "$prefix" "$examples"
cmake --install build/release --prefix "$prefix"

for file in lib/libtxv8cms_64.so lib/libtxv8p11_64.so lib/cmake/txv8/txv8Config.cmake \
    include/txvcms/txvpkcs11host.h; do
    [[ -f $prefix/$file ]] || fail "$file is not installed"
done
# The host's headers are the base library's public ones; the plug-in's own stay behind.
for header in pkcs11/inc/*.h; do
    [[ ! -e $prefix/include/txvcms/$(basename "$header") ]] || fail "the plug-in's $header is installed"
done

cmake -S examples -B "$examples" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
cmake --build "$examples"

# Nothing of the source tree or of the build that was installed may reach the examples.
for tree in "$root/txvcms" "$root/pkcs11" "$root/build/release"; do
    ! grep -q "$tree" "$examples/compile_commands.json" || fail "the examples' build reads $tree"
done
for binary in "$examples/txvdemo" "$prefix/lib/libtxv8p11_64.so"; do
    ldd "$binary" | grep -q "libtxv8cms_64.so => $prefix/lib/libtxv8cms_64.so" ||
        fail "$binary does not load the installed base library"
done

txv_demo_flow "$examples/txvdemo" "$work"
printf '%s\n' "$TXV_DEMO_PIN" |
    "$examples/readme_example" "$TXV_DEMO_MODULE" "$TXV_DEMO_SLOT" "$work/trace.txt"
grep -q 'SlotManager::login' "$work/trace.txt" || fail "the trace holds no record of the login"
! grep -q "$TXV_DEMO_PIN" "$work/trace.txt" || fail "the PIN is in the trace"
echo "install check passed: $prefix"
