#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Checks vantor-json's `signatures` against osslsigncode and python3-yara's pe module on real
signed images and on images signed here.

    signatures_agreement.py --vantor-json PATH [--package NAME]... [--jobs N] [--verbose] [PATH]...

The images are those of the packages and paths given, and the images that tests/signing/
sign_images.py signs here from the bundled samples (PE32+ and PE32), tampered copies among them.
One vantor-json process examines every image; for each image whose table holds a signature:
- osslsigncode verify, once per entry of the table on a copy whose table holds that entry alone
  (osslsigncode reads a table of one entry only): each signature's signed digest must equal its
  "Current message digest", our authentihash of the signature's algorithm its "Calculated message
  digest", the signer (subject, issuer, serial) its "Signer #0", a time stamp's time its
  "Timestamp time";
- yara's pe module: its signatures, in order, must name our signers (subject, issuer, serial, the
  SHA-1 thumbprint of the signer's certificate).
The images signed here must moreover say what each one shows (EXPECTED): every signature of the
untampered ones consistent, each tampered one failing at the right place and nowhere else.

A difference is documented when a rule of RULES covers it (tests/realworld/README.md,
"Signatures"), else undocumented. Exits with 1 when anything is undocumented or a run fails.
"""
import concurrent.futures
import datetime
import os
import re
import struct
import subprocess
import sys
import tempfile

import yara

import compare
import image_facts

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
YARA_RULES = yara.compile(source='import "pe" rule signatures { condition: true }')


# --- names in the peers' form ---------------------------------------------------------------------

def rfc2253_parts(name):
    """The attribute=value parts of an RFC 2253 name, unescaped, in its order (most specific first)."""
    parts, current, escaped = [], "", False
    for character in name:
        if escaped:
            current += character
            escaped = False
        elif character == "\\":
            escaped = True
        elif character in ",+":
            parts.append(current)
            current = ""
        else:
            current += character
    parts.append(current)
    return parts


def oneline(name):
    """Our RFC 2253 name as OpenSSL's one-line form writes it, which both peers print: the parts
    in the certificate's order, each after a "/", bytes outside printable ASCII as \\xHH."""
    text = "".join("/" + part for part in reversed(rfc2253_parts(name))) if name else ""
    return "".join(c if " " <= c <= "~" else "".join(f"\\x{b:02X}" for b in c.encode()) for c in text)


def serial_hex(serial):
    return serial.lstrip("-").lstrip("0").upper() or "0"


# --- the peers ------------------------------------------------------------------------------------

def certificate_table(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    magic = struct.unpack_from("<H", data, pe + 24)[0]
    entry = pe + 24 + (96 if magic == 0x10B else 112) + 4 * 8
    return entry, struct.unpack_from("<II", data, entry)


def single_entry_copies(image, folder):
    """Copies of the image whose table holds one of its entries alone, at the table's start."""
    with open(image, "rb") as file:
        data = file.read()
    entry, (offset, size) = certificate_table(data)
    copies, position = [], 0
    while position + 8 <= size:
        length = struct.unpack_from("<I", data, offset + position)[0]
        if length < 8 or position + length > size:
            break
        # With the entry's padding to 8 bytes, as the table held it.
        padded = min((length + 7) & ~7, size - position)
        copy = bytearray(data[:offset] + data[offset + position:offset + position + padded])
        struct.pack_into("<II", copy, entry, offset, padded)
        path = os.path.join(folder, f"{len(copies)}-" + os.path.basename(image))
        with open(path, "wb") as file:
            file.write(copy)
        copies.append(path)
        position += padded
    return copies


def osslsigncode_signatures(path):
    """osslsigncode's signatures of an image, primary first: digest algorithm, current and
    calculated digests, first signer, time-stamp time."""
    completed = subprocess.run(["osslsigncode", "verify", "-in", path], capture_output=True, timeout=60)
    text = completed.stdout.decode("latin-1")
    signatures = []
    for block in re.split(r"\nSignature Index: \d+.*\n", text)[1:]:
        found = lambda pattern, text=block: (re.search(pattern, text, re.M) or [None, None])[1]
        signer = block.split("Signer's certificate:", 1)[-1]
        signatures.append({
            "algorithm": (found(r"^Message digest algorithm\s*: (\S+)") or "").lower(),
            "current": (found(r"^Current message digest\s*: (\S+)") or "").lower(),
            "calculated": (found(r"^Calculated message digest\s*: (\S+)") or "").lower(),
            "subject": found(r"^\s*Subject: (.*)$", signer),
            "issuer": found(r"^\s*Issuer : (.*)$", signer),
            "serial": found(r"^\s*Serial : (.*)$", signer),
            "timestamp": found(r"^\s*Timestamp time: (.*)$"),
        })
    return signatures, text


def yara_signatures(image):
    found = []

    def collect(data):
        if data.get("module") == "pe":
            found.extend(data.get("signatures", []))
        return yara.CALLBACK_CONTINUE

    YARA_RULES.match(image, modules_callback=collect, timeout=60)
    return [{key: value.decode("latin-1") if isinstance(value, bytes) else value for key, value in signature.items()}
            for signature in found]


# --- the comparison -------------------------------------------------------------------------------

def flattened(entries):
    """Each signature with its nested ones after it, as the peers list them."""
    for entry in entries:
        yield entry
        if "error" not in entry:
            yield from flattened(entry["nested"])


def signer_thumbprint(signature):
    signer = signature["signer"]
    for certificate in signature["certificates"]:
        if certificate["issuer"] == signer["issuer"] and certificate["serial"] == signer["serial"]:
            return certificate["sha1"]
    return None


class Difference(image_facts.Difference):
    """A difference whose text starts with its kind."""

    def __init__(self, kind, detail):
        super().__init__(kind, f"{kind}: {detail}")


def compare_osslsigncode(image, answer, folder, differences):
    entries = answer["signatures"]["entries"]
    copies = single_entry_copies(image, folder)
    for index, entry in enumerate(entries):
        if "error" in entry or index >= len(copies):
            continue
        theirs, text = osslsigncode_signatures(copies[index])
        ours = list(flattened([entry]))
        if not theirs:
            first = text.strip().split("\n")[0] if text.strip() else "no output"
            differences.append(Difference("osslsigncode reads no signature", f"entry {index}: {first}"))
            continue
        if len(theirs) != len(ours):
            differences.append(Difference("signature count", f"entry {index}: {len(ours)} against {len(theirs)}"))
        for number, (our, their) in enumerate(zip(ours, theirs)):
            label = f"entry {index} signature {number}"
            if "error" in our:
                differences.append(Difference("signature error", f"{label}: {our['error']}"))
                continue
            computed = answer["signatures"]["authentihash"].get(our["digest_algorithm"])
            checks = [("digest algorithm", our["digest_algorithm"], their["algorithm"]),
                      ("signed digest", our["signed_digest"], their["current"]),
                      ("computed digest", computed, their["calculated"]),
                      ("signer subject", oneline(our["signer"].get("subject", "")), their["subject"]),
                      ("signer issuer", oneline(our["signer"]["issuer"]), their["issuer"]),
                      ("signer serial", serial_hex(our["signer"]["serial"]), their["serial"])]
            if their["timestamp"]:
                times = [c.get("time") for c in our["countersignatures"]]
                theirs_time = datetime.datetime.strptime(their["timestamp"], "%b %d %H:%M:%S %Y %Z")
                checks.append(("time stamp", theirs_time.strftime("%Y-%m-%dT%H:%M:%SZ") in times, True))
            for kind, mine, other in checks:
                if mine != other:
                    differences.append(Difference(kind, f"{label}: ours {mine!r}, osslsigncode's {other!r}"))


def compare_yara(image, answer, differences):
    ours = [s for s in flattened(answer["signatures"]["entries"]) if "error" not in s]
    theirs = yara_signatures(image)
    if len(ours) != len(theirs):
        differences.append(Difference("yara signature count", f"{len(ours)} against {len(theirs)}"))
    for number, (our, their) in enumerate(zip(ours, theirs)):
        checks = [("yara subject", oneline(our["signer"].get("subject", "")), their.get("subject")),
                  ("yara issuer", oneline(our["signer"]["issuer"]), their.get("issuer")),
                  ("yara serial", our["signer"]["serial"].lstrip("-"), their.get("serial", "").replace(":", "")),
                  ("yara thumbprint", signer_thumbprint(our), their.get("thumbprint"))]
        for kind, mine, other in checks:
            if mine != other:
                differences.append(Difference(kind, f"signature {number}: ours {mine!r}, yara's {other!r}"))


# What each image signed here must show. A verdict lists, for every signature in the peers'
# order, digest_matches / the signer's message_digest_matches / signature_verifies, and for
# each countersignature its kind, digest_matches and its signer's two checks.
def verdict(answer):
    def signer(s):
        return f"{int(s.get('message_digest_matches', False))}{int(s['signature_verifies'])}"
    words = []
    for signature in flattened(answer["signatures"]["entries"]):
        if "error" in signature:
            words.append("error:" + signature["code"])
            continue
        word = f"{signature['digest_algorithm']}:{int(signature.get('digest_matches', False))}{signer(signature['signer'])}"
        if signature["page_hashes"]:
            word += ":pages-" + signature["page_hash_algorithm"]
        for countersignature in signature["countersignatures"]:
            word += f"+{countersignature['kind']}:{int(countersignature['digest_matches'])}{signer(countersignature['signer'])}"
        words.append(word)
    return " ".join(words)


EXPECTED = {
    "sha1.exe": "sha1:111",
    "sha256.exe": "sha256:111",
    "sha512.exe": "sha512:111",
    "dual.exe": "sha1:111 sha256:111",
    "page-hashes.exe": "sha256:111:pages-sha256",
    "rfc3161.exe": "sha256:111+rfc3161:111",
    "pkcs9.exe": "sha256:111+pkcs9:111",
    "gaps-signed.exe": "sha256:111",
    "odd-signed.exe": "sha256:111",
    "gaps.exe": "",
    "odd.exe": "",
    # The image changed after signing: its digest no longer matches; the signature itself holds.
    "tampered-section.exe": "sha256:011",
    "appended.exe": "sha256:011",
    # The signature value changed: the signer's signature fails; the digests still match.
    "tampered-signature.exe": "sha256:110",
    # The time stamp's own signature value changed: only its signer's signature fails.
    "tampered-timestamp.exe": "sha256:111+rfc3161:110",
}
# An unsigned image's authentihash is the digest that signing it puts into its signature.
SIGNED_COPIES = {"gaps.exe": "gaps-signed.exe", "odd.exe": "odd-signed.exe"}


def check_fixtures(fixtures, answers):
    differences = []
    for folder in fixtures:
        for name, expected in EXPECTED.items():
            image = os.path.join(folder, name)
            found = verdict(answers[image])
            if found != expected:
                differences.append((image, Difference("fixture verdict", f"{found!r}, expected {expected!r}")))
        for unsigned, signed in SIGNED_COPIES.items():
            ours = answers[os.path.join(folder, unsigned)]["signatures"]["authentihash"]["sha256"]
            signature = answers[os.path.join(folder, signed)]["signatures"]["entries"][0]["signed_digest"]
            if ours != signature:
                differences.append((os.path.join(folder, unsigned),
                                    Difference("unsigned authentihash", f"ours {ours}, signed copy's {signature}")))
    return differences


# --- documented differences -----------------------------------------------------------------------

def appended_after_table(image, answer, difference):
    """Data after the certificate table: ours hashes it, as it hashes everything the table does
    not hold; osslsigncode stops at the table (and reads no signature of a table that does not end
    the file, so it is asked on a copy that ends there). The signature names the digest without the
    data, so ours says digest_matches false."""
    table = answer["certificates"]
    return (difference.kind == "computed digest"
            and table["file_offset"] + table["size"] < answer["size"])


def no_signer_after_mismatch(image, answer, difference):
    """osslsigncode prints no signer for a signature whose digest does not match the image."""
    return (difference.kind in ("signer subject", "signer issuer", "signer serial")
            and difference.detail.endswith("osslsigncode's None")
            and any(s.get("digest_matches") is False for s in flattened(answer["signatures"]["entries"])))


def signer_certificate_past_the_cap(image, answer, difference):
    """A signature lists at most 64 certificates (certificates_capped then says so); when the
    signer's certificate comes after them, ours finds no thumbprint for the signer, which yara
    reads from the whole set."""
    return (difference.kind == "yara thumbprint" and " ours None," in difference.detail
            and any(s.get("certificates_capped") for s in flattened(answer["signatures"]["entries"])))


RULES = {"appended after the table": appended_after_table, "no signer after a mismatch": no_signer_after_mismatch,
         "signer certificate past the cap": signer_certificate_past_the_cap}


def check(job):
    image, answer = job
    differences = []
    if not isinstance(answer, dict) or "error" in answer:
        return image, [Difference("vantor-json", str(answer))], 0
    signatures = answer["signatures"]
    if "error" in signatures:
        return image, [Difference("signatures error", signatures["error"])], 0
    if not signatures["entries"]:
        return image, [], 0
    with tempfile.TemporaryDirectory() as folder:
        compare_osslsigncode(image, answer, folder, differences)
    compare_yara(image, answer, differences)
    for difference in differences:
        difference.rule = next((name for name, rule in RULES.items() if rule(image, answer, difference)), None)
    return image, differences, len(list(flattened(signatures["entries"])))


def sign_fixtures(folder):
    made = []
    for sample in ("sample64.exe", "sample32.dll"):
        target = os.path.join(folder, os.path.splitext(sample)[0])
        subprocess.run(["/usr/bin/python3", os.path.join(ROOT, "tests", "signing", "sign_images.py"),
                        os.path.join(ROOT, "samples", sample), target], check=True, capture_output=True)
        made.append(target)
    return made


def main():
    options = image_facts.parse_options(__doc__)

    with tempfile.TemporaryDirectory() as scratch:
        fixtures = sign_fixtures(scratch)
        images = compare.find_images(options.package, options.paths) + compare.find_images([], fixtures)
        answers = compare.run_vantor_json(os.path.abspath(options.vantor_json), images, options.timeout)
        with concurrent.futures.ProcessPoolExecutor(max_workers=max(1, options.jobs)) as pool:
            results = list(pool.map(check, [(image, answers[image]) for image in images], chunksize=4))
        fixture_differences = check_fixtures(fixtures, answers)

    signed = sum(count > 0 for _, _, count in results)
    signatures = sum(count for _, _, count in results)
    _, documented, undocumented = image_facts.print_differences(
        [(image, differences) for image, differences, _ in results] +
        [(image, [difference]) for image, difference in fixture_differences], options.verbose)
    print(f"signatures: {len(images)} images, {signed} signed, {signatures} signatures compared with osslsigncode "
          f"and yara, {len(EXPECTED) * len(fixtures)} signed here checked for their verdicts; "
          f"{documented + undocumented} differences ({documented} documented, {undocumented} undocumented)")
    return 0 if undocumented == 0 and signed > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
