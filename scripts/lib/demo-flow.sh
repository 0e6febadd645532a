# shellcheck shell=bash
# Sourced by scripts/demo and the install check: the demo host's whole run on a throw-away SoftHSM
# token, with a throw-away certificate authority of OpenSSL's, judged by OpenSSL.

# The SoftHSM module: TXV_SOFTHSM_MODULE when set, else where Debian puts it.
txv_softhsm_module() {
    local candidate
    for candidate in ${TXV_SOFTHSM_MODULE:+"$TXV_SOFTHSM_MODULE"} /usr/lib/softhsm/libsofthsm2.so \
        "/usr/lib/$(gcc -print-multiarch 2>/dev/null)/softhsm/libsofthsm2.so"; do
        if [[ -f $candidate ]]; then
            echo "$candidate"
            return 0
        fi
    done
    echo "error: libsofthsm2.so not found; install softhsm2" >&2
    return 1
}

# txv_demo_flow DEMO WORK: runs the demo host DEMO on a new token in the folder WORK, which it
# empties first. Leaves TXV_DEMO_MODULE, TXV_DEMO_SLOT and TXV_DEMO_PIN set for further runs on
# the same token.
txv_demo_flow() {
    local demo=$1 work=$2
    TXV_DEMO_MODULE=$(txv_softhsm_module)
    rm -rf "$work"
    mkdir -p "$work/tokens"
    export SOFTHSM2_CONF=$work/softhsm2.conf
    cat >"$SOFTHSM2_CONF" <<CONF
directories.tokendir = $work/tokens
objectstore.backend = file
log.level = ERROR
slots.removable = false
CONF
    # The PINs are as throw-away as the token.
    local label=txv-demo so_pin initialised
    so_pin=$(openssl rand -hex 8)
    TXV_DEMO_PIN=$(openssl rand -hex 8)
    initialised=$(softhsm2-util --init-token --free --label "$label" --so-pin "$so_pin" --pin "$TXV_DEMO_PIN")
    TXV_DEMO_SLOT=${initialised##* }
    if [[ ! $TXV_DEMO_SLOT =~ ^[0-9]+$ ]]; then
        echo "error: cannot read the new token's slot from: $initialised" >&2
        return 1
    fi
    echo "initialised a throw-away SoftHSM token \"$label\" in slot $TXV_DEMO_SLOT"

    printf '%s\n' "$TXV_DEMO_PIN" | "$demo" "$TXV_DEMO_MODULE" "$TXV_DEMO_SLOT" request "$work/request.der"

    # OpenSSL checks the request that the token signed and issues its certificate.
    openssl req -inform DER -in "$work/request.der" -verify -noout 2>"$work/openssl.log"
    openssl req -x509 -newkey rsa:2048 -nodes -subj "/CN=txv demo CA" -days 1 \
        -keyout "$work/ca.key" -out "$work/ca.pem" 2>>"$work/openssl.log"
    openssl x509 -req -inform DER -in "$work/request.der" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
        -set_serial "0x$(openssl rand -hex 8)" -days 1 -outform DER -out "$work/certificate.der" \
        2>>"$work/openssl.log"
    echo "OpenSSL checked the request's signature, and a throw-away CA issued its certificate"

    printf 'Signed on a token through libtxv8p11_64.\n' >"$work/data.txt"
    printf '%s\n' "$TXV_DEMO_PIN" | "$demo" "$TXV_DEMO_MODULE" "$TXV_DEMO_SLOT" certify \
        "$work/certificate.der" "$work/data.txt" "$work/data.sig"

    openssl x509 -inform DER -in "$work/certificate.der" -out "$work/certificate.pem"
    openssl verify -CAfile "$work/ca.pem" "$work/certificate.pem" >/dev/null
    openssl x509 -in "$work/certificate.pem" -pubkey -noout >"$work/public.pem"
    openssl dgst -sha256 -verify "$work/public.pem" -signature "$work/data.sig" "$work/data.txt" >/dev/null
    echo "OpenSSL verified the signature with the issued certificate"

    # A wrong PIN ends the host with the toolkit's message and exit code 1.
    local refused=0
    printf 'not-the-pin\n' | "$demo" "$TXV_DEMO_MODULE" "$TXV_DEMO_SLOT" certify "$work/certificate.der" \
        "$work/data.txt" "$work/refused.sig" 2>"$work/refused.log" >/dev/null || refused=$?
    if ((refused != 1)) || ! grep -q 'error 577014' "$work/refused.log"; then
        echo "error: a wrong PIN ended the demo host with exit code $refused:" >&2
        cat "$work/refused.log" >&2
        return 1
    fi
    echo "a wrong PIN was refused: $(cat "$work/refused.log")"
}
