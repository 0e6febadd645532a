# shellcheck shell=bash
# Sourced by the scripts: installs the Debian packages the project needs that are not yet there.
# Runs apt-get as root, or through sudo otherwise, and updates the package lists at most once.

# shellcheck disable=SC2034 # used by the scripts that source this file
TXV_PACKAGES=(
    g++ cmake ninja-build pkg-config
    libssl-dev libp11-kit-dev
    softhsm2 opensc openssl
    libgtest-dev libgmock-dev googletest libbenchmark-dev
    clang-14 clang-tidy-14 clang-format-14 libclang-rt-14-dev
    ca-certificates git python3
)

txv_as_root() {
    if [[ $(id -u) -eq 0 ]]; then
        "$@"
    elif command -v sudo >/dev/null; then
        sudo "$@"
    else
        echo "error: not root and no sudo; cannot run: $*" >&2
        return 1
    fi
}

txv_apt_updated=false

# txv_install PACKAGE...: installs those of the packages that are missing.
txv_install() {
    local missing=() package
    for package in "$@"; do
        if [[ $(dpkg-query -W -f='${Status}' "$package" 2>/dev/null) != "install ok installed" ]]; then
            missing+=("$package")
        fi
    done
    ((${#missing[@]})) || return 0

    echo "installing: ${missing[*]}"
    if [[ $txv_apt_updated != true ]]; then
        txv_as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
        txv_apt_updated=true
    fi
    txv_as_root env DEBIAN_FRONTEND=noninteractive \
        apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
}
