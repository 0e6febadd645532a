#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets, fuzz/corpus/<target>/, from keys, certificates,
requests and signatures that the openssl command makes. Run it by hand when a target or the input
format of keystore_readers changes; the seeds it writes are kept with the sources.

    fuzz/make-corpus.py [OUTPUT-FOLDER]   (fuzz/corpus by default)
"""

import hashlib
import pathlib
import shutil
import struct
import subprocess
import sys
import tempfile


def openssl(*args, data=None):
    return subprocess.run(["openssl", *args], input=data, check=True, capture_output=True).stdout


def tlv(tag, contents):
    n = len(contents)
    if n < 0x80:
        length = bytes([n])
    else:
        octets = n.to_bytes((n.bit_length() + 7) // 8, "big")
        length = bytes([0x80 | len(octets)]) + octets
    return bytes([tag]) + length + contents


def elements(der):
    """The (tag, header length, whole element) of each element in a row of DER."""
    out, pos = [], 0
    while pos < len(der):
        tag, first = der[pos], der[pos + 1]
        if first < 0x80:
            header, length = 2, first
        else:
            count = first & 0x7F
            header, length = 2 + count, int.from_bytes(der[pos + 2 : pos + 2 + count], "big")
        out.append((tag, header, der[pos : pos + header + length]))
        pos += header + length
    return out


def children(element):
    tag, header, whole = elements(element)[0]
    return [e[2] for e in elements(whole[header:])]


def contents(element):
    _, header, whole = elements(element)[0]
    return whole[header:]


class Workshop:
    """Keys and what openssl makes of them, in a temporary folder."""

    def __init__(self, folder):
        self.folder = pathlib.Path(folder)

    def path(self, name):
        return str(self.folder / name)

    def key(self, name, *genpkey):
        openssl("genpkey", *genpkey, "-out", self.path(name + ".pem"))
        return self.path(name + ".pem")

    def der(self, *args):
        return openssl(*args, "-outform", "DER")

    def spki(self, key):
        return self.der("pkey", "-in", key, "-pubout")

    def certificate(self, key, subject, *extra):
        return self.der("req", "-x509", "-new", "-key", key, "-subj", subject, "-days", "30", *extra)

    def request(self, key, subject, *extra):
        return self.der("req", "-new", "-key", key, "-subj", subject, *extra)

    def sign(self, key, digest="-sha256"):
        return openssl("dgst", digest, "-sign", key, data=b"seed data")


def rsa_numbers(spki):
    """Modulus and public exponent, unsigned, of an RSA SubjectPublicKeyInfo."""
    bits = contents(children(spki)[1])[1:]
    modulus, exponent = children(bits)
    return contents(modulus).lstrip(b"\0"), contents(exponent)


def ec_parts(spki):
    """The DER curve parameters and the bare point of an EC SubjectPublicKeyInfo."""
    algorithm, bits = children(spki)
    return children(algorithm)[1], contents(bits)[1:]


def dsa_parts(spki):
    algorithm, bits = children(spki)
    p, q, g = (contents(e).lstrip(b"\0") for e in children(children(algorithm)[1]))
    y = contents(contents(bits)[1:]).lstrip(b"\0")
    return y, p, q, g


def subject_of(certificate):
    tbs = children(certificate)[0]
    parts = children(tbs)
    return parts[5] if parts[0][0] == 0xA0 else parts[4]


def key_record(label, object_id, key_size, subject=b""):
    size = key_size.to_bytes((key_size.bit_length() + 8) // 8, "big")
    return tlv(0x30, tlv(0x04, label) + tlv(0x04, object_id) + tlv(0x02, size) + subject)


# The input format of keystore_readers.cpp.
READERS = {name: i for i, name in enumerate(
    ["keyItem", "keyItemWithSpki", "subjectPublicKeyInfo", "certItem", "keyCertItem", "keyPair",
     "keyCertReqItem", "findByKind"])}
ATTRIBUTES = {name: i for i, name in enumerate(
    ["CLASS", "KEY_TYPE", "LABEL", "ID", "SUBJECT", "VALUE", "MODULUS", "PUBLIC_EXPONENT", "PRIME",
     "SUBPRIME", "BASE", "EC_PARAMS", "EC_POINT", "TRUSTED", "PRIVATE", "ARGUMENT"])}
EVERY, CERTIFICATE, PRIVATE_KEY, PUBLIC_KEY = range(4)
VALUE, MISSING, SENSITIVE, LYING = range(4)
KINDS = {"None": 0, "All": 1, "Label": 4, "Subject": 8, "SubjectPublicKeyInfo": 9, "Record": 10}
CKO = {"CERTIFICATE": 1, "PUBLIC_KEY": 2, "PRIVATE_KEY": 3}
CKK = {"RSA": 0, "DSA": 1, "EC": 3}


def ulong(value):
    return struct.pack("<Q", value)


def script(reader, answers, kind="None", trace=False, trusted=False, failing_call=0, failure=0, finds=0):
    flags = KINDS[kind] | (0x40 if trace else 0) | (0x80 if trusted else 0)
    out = bytes([READERS[reader], flags, (failing_call << 4) | failure, finds])
    for obj, attribute, value, *mode in answers:
        out += bytes([obj, ATTRIBUTES[attribute], mode[0] if mode else VALUE]) + struct.pack("<H", len(value))
        out += value
    return out


def rsa_object(obj, object_class, spki, label=b"seed", object_id=b"", subject=b""):
    modulus, exponent = rsa_numbers(spki)
    answers = [(obj, "CLASS", ulong(CKO[object_class])), (obj, "KEY_TYPE", ulong(CKK["RSA"])),
               (obj, "MODULUS", modulus), (obj, "PUBLIC_EXPONENT", exponent), (obj, "LABEL", label)]
    if object_id:
        answers.append((obj, "ID", object_id))
    if subject:
        answers.append((obj, "SUBJECT", subject))
    return answers


def ec_public_object(params, point):
    return [(PUBLIC_KEY, "CLASS", ulong(CKO["PUBLIC_KEY"])), (PUBLIC_KEY, "KEY_TYPE", ulong(CKK["EC"])),
            (PUBLIC_KEY, "EC_PARAMS", params), (PUBLIC_KEY, "EC_POINT", point)]


def certificate_object(certificate, label=b"seed-cert", object_id=b"\x01\x02"):
    return [(CERTIFICATE, "CLASS", ulong(CKO["CERTIFICATE"])), (CERTIFICATE, "LABEL", label),
            (CERTIFICATE, "VALUE", certificate), (CERTIFICATE, "ID", object_id)]


def write(corpus, target, seeds):
    folder = corpus / target
    folder.mkdir(parents=True, exist_ok=True)
    for name, data in seeds.items():
        (folder / name).write_bytes(data)


def main():
    corpus = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent / "corpus")
    if corpus.exists():
        shutil.rmtree(corpus)
    with tempfile.TemporaryDirectory() as folder:
        w = Workshop(folder)
        rsa = w.key("rsa", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024")
        p256 = w.key("p256", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256")
        p384 = w.key("p384", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384")
        openssl("genpkey", "-genparam", "-algorithm", "DSA", "-pkeyopt", "dsa_paramgen_bits:1024",
                "-pkeyopt", "dsa_paramgen_q_bits:160", "-out", w.path("dsa-params.pem"))
        dsa = w.path("dsa.pem")
        openssl("genpkey", "-paramfile", w.path("dsa-params.pem"), "-out", dsa)
        ed25519 = w.key("ed25519", "-algorithm", "ED25519")

        rsa_spki, p256_spki, p384_spki, dsa_spki = (w.spki(k) for k in (rsa, p256, p384, dsa))
        rsa_cert = w.certificate(rsa, "/CN=seed rsa/O=Fuzz", "-sha256")
        p256_cert = w.certificate(p256, "/CN=seed p256/O=Fuzz/C=DE", "-sha256", "-addext",
                                  "keyUsage=critical,digitalSignature", "-addext", "subjectAltName=DNS:seed.test")
        pss_cert = w.certificate(rsa, "/CN=seed pss", "-sha256", "-sigopt", "rsa_padding_mode:pss",
                                 "-sigopt", "rsa_pss_saltlen:32")
        ed_cert = w.certificate(ed25519, "/CN=seed ed25519")
        # Sets of more than one element, so that their order on output is put to the test.
        multi_rdn_cert = w.certificate(p256, "/CN=seed+O=Fuzz+C=DE/L=Berlin", "-multivalue-rdn")
        request_config = w.path("request.cnf")
        pathlib.Path(request_config).write_text(
            "[req]\ndistinguished_name = dn\nattributes = attrs\nprompt = no\n[dn]\nCN = seed request\n"
            "[attrs]\nchallengePassword = seed-challenge\nunstructuredName = seed unstructured\n")

        write(corpus, "asn_certificate", {"rsa": rsa_cert, "p256-extensions": p256_cert, "rsa-pss": pss_cert,
                                          "ed25519": ed_cert, "multi-valued-rdn": multi_rdn_cert})
        write(corpus, "asn_spki", {"rsa": rsa_spki, "p256": p256_spki, "p384": p384_spki, "dsa": dsa_spki,
                                   "ed25519": w.spki(ed25519)})
        write(corpus, "asn_privatekeyinfo", {
            "rsa": w.der("pkcs8", "-topk8", "-nocrypt", "-in", rsa),
            "p256": w.der("pkcs8", "-topk8", "-nocrypt", "-in", p256),
            "ed25519": w.der("pkcs8", "-topk8", "-nocrypt", "-in", ed25519)})
        write(corpus, "asn_encryptedprivatekeyinfo", {
            "pbes2-aes": w.der("pkcs8", "-topk8", "-in", p256, "-v2", "aes-256-cbc", "-passout", "pass:seed"),
            "pkcs12-3des": w.der("pkcs8", "-topk8", "-in", p256, "-v1", "PBE-SHA1-3DES", "-passout",
                                 "pass:seed")})
        write(corpus, "asn_certificationrequest", {
            "rsa": w.request(rsa, "/CN=seed request/O=Fuzz"),
            "p256-extensions": w.request(p256, "/CN=seed request", "-addext", "subjectAltName=DNS:seed.test"),
            "three-attributes": openssl("req", "-new", "-key", p256, "-config", request_config, "-addext",
                                        "subjectAltName=DNS:seed.test", "-outform", "DER")})
        write(corpus, "asn_ecprivatekey", {
            "p256": w.der("ec", "-in", p256),
            "p384": w.der("ec", "-in", p384),
            "p256-explicit": w.der("ec", "-in", p256, "-param_enc", "explicit"),
            "p256-no-public": w.der("ec", "-in", p256, "-no_public")})

        rsa_modulus, _ = rsa_numbers(rsa_spki)
        rsa_id = hashlib.sha1(rsa_modulus).digest()
        p256_id = hashlib.sha1(tlv(0x03, contents(children(p256_spki)[1]))).digest()
        write(corpus, "asn_keyrecord", {
            "rsa-subject": key_record(b"seed-token", rsa_id, 1024, subject_of(rsa_cert)),
            "p256": key_record(b"seed-token", p256_id, 256),
            "empty-subject": key_record(b"", b"\x01", 256, tlv(0x30, b""))})

        rsa_signature = w.sign(rsa)
        open(w.path("rsa.sig"), "wb").write(rsa_signature)
        digest_info = openssl("pkeyutl", "-verifyrecover", "-inkey", rsa, "-in", w.path("rsa.sig"))
        sha1_info = openssl("pkeyutl", "-verifyrecover", "-inkey", rsa, "-in", "/dev/stdin",
                            data=w.sign(rsa, "-sha1"))
        write(corpus, "asn_digestinfo", {"sha256": digest_info, "sha1": sha1_info})
        write(corpus, "asn_ecdsasignature", {"p256": w.sign(p256), "p384": w.sign(p384, "-sha384")})

        pss_algorithm = children(pss_cert)[1]
        write(corpus, "asn_pssparams", {"sha256-params": children(pss_algorithm)[1],
                                        "sha256-algorithm": pss_algorithm,
                                        "defaults": tlv(0x30, b"")})

        p256_params, p256_point = ec_parts(p256_spki)
        p384_params, p384_point = ec_parts(p384_spki)
        y, p, q, g = dsa_parts(dsa_spki)
        subject = subject_of(rsa_cert)
        request_pair = (rsa_object(PRIVATE_KEY, "PRIVATE_KEY", rsa_spki, b"req", rsa_id, subject) +
                        rsa_object(PUBLIC_KEY, "PUBLIC_KEY", rsa_spki, b"req", rsa_id, subject))
        write(corpus, "keystore_readers", {
            "spki-rsa": script("subjectPublicKeyInfo", rsa_object(PUBLIC_KEY, "PUBLIC_KEY", rsa_spki)),
            "spki-rsa-traced": script("subjectPublicKeyInfo", rsa_object(PUBLIC_KEY, "PUBLIC_KEY", rsa_spki),
                                      trace=True),
            "spki-p256-octets": script("subjectPublicKeyInfo", ec_public_object(p256_params, tlv(0x04, p256_point))),
            "spki-p384-bare": script("subjectPublicKeyInfo", ec_public_object(p384_params, p384_point)),
            "spki-dsa": script("subjectPublicKeyInfo", [
                (PUBLIC_KEY, "CLASS", ulong(CKO["PUBLIC_KEY"])), (PUBLIC_KEY, "KEY_TYPE", ulong(CKK["DSA"])),
                (PUBLIC_KEY, "VALUE", y), (PUBLIC_KEY, "PRIME", p), (PUBLIC_KEY, "SUBPRIME", q),
                (PUBLIC_KEY, "BASE", g)]),
            "key-rsa-private": script("keyItem", rsa_object(PRIVATE_KEY, "PRIVATE_KEY", rsa_spki, b"k", rsa_id,
                                                            subject)),
            "key-lying-modulus": script("keyItem", rsa_object(PRIVATE_KEY, "PRIVATE_KEY", rsa_spki)[:2] + [
                (PRIVATE_KEY, "MODULUS", ulong(4096) + rsa_modulus[:64], LYING)]),
            "key-p256-with-spki": script("keyItemWithSpki", [
                (PRIVATE_KEY, "CLASS", ulong(CKO["PRIVATE_KEY"])), (PRIVATE_KEY, "KEY_TYPE", ulong(CKK["EC"])),
                (PRIVATE_KEY, "LABEL", b"ec", SENSITIVE), (EVERY, "ARGUMENT", p256_spki)]),
            "cert-all": script("certItem", certificate_object(rsa_cert), kind="All"),
            "cert-subject-trusted": script("certItem", certificate_object(p256_cert) + [
                (CERTIFICATE, "TRUSTED", b"\x01"), (EVERY, "ARGUMENT", subject_of(p256_cert))],
                kind="Subject", trusted=True),
            "cert-label": script("certItem", certificate_object(rsa_cert, b"seed-cert\0") + [
                (EVERY, "ARGUMENT", tlv(0x0C, b"seed-cert"))], kind="Label"),
            "key-and-cert": script("keyCertItem", certificate_object(rsa_cert, object_id=rsa_id) +
                                   rsa_object(PRIVATE_KEY, "PRIVATE_KEY", rsa_spki, b"k", rsa_id), kind="All",
                                   finds=0b1),
            "key-pair": script("keyPair", rsa_object(PUBLIC_KEY, "PUBLIC_KEY", rsa_spki, b"pair", rsa_id) +
                               rsa_object(PRIVATE_KEY, "PRIVATE_KEY", rsa_spki, b"pair", rsa_id)),
            "key-pair-failing": script("keyPair", rsa_object(PUBLIC_KEY, "PUBLIC_KEY", rsa_spki) +
                                       rsa_object(PRIVATE_KEY, "PRIVATE_KEY", rsa_spki), failing_call=3,
                                       failure=2),
            "request": script("keyCertReqItem", request_pair, finds=0b101),
            "find-record": script("findByKind", [(EVERY, "ID", rsa_id), (EVERY, "SUBJECT", subject),
                                                 (EVERY, "ARGUMENT", key_record(b"t", rsa_id, 1024, subject))],
                                  kind="Record", finds=0b111),
        })


if __name__ == "__main__":
    main()
