#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""Signs copies of an unsigned image with Debian's osslsigncode and test keys made here by openssl,
in each way a signature test needs, and tampers with copies after signing:

    sign_images.py IMAGE FOLDER

writes into FOLDER the keys and these images (each named for what it shows):
  sha1.exe, sha256.exe (with a program name and URL), sha512.exe, dual.exe (SHA-1 with a nested
  SHA-256 signature), page-hashes.exe, rfc3161.exe (an RFC 3161 time stamp from `openssl ts` served
  on the loopback address), pkcs9.exe (the older countersignature form, served the same way),
  gaps.exe / gaps-signed.exe (sections with bytes between them), odd.exe / odd-signed.exe (a length
  that is no multiple of 8), many-certificates.exe (72 certificates), tampered-section.exe, tampered-signature.exe, tampered-timestamp.exe
  and appended.exe (a byte changed, or data added, after signing).
The time-stamp servers answer on 127.0.0.1 only and stop when the script ends."""
import base64
import http.server
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading

TSA_CONFIG = """
[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
dir = {folder}
serial = $dir/tsa-serial
crypto_device = builtin
signer_cert = $dir/tsa.crt
certs = $dir/ca.crt
signer_key = $dir/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha1, sha256, sha384, sha512
accuracy = secs:1
ordering = yes
tsa_name = no
ess_cert_id_chain = no
ess_cert_id_alg = sha256
"""


def run(*command, stdin=None):
    return subprocess.run(command, check=True, capture_output=True, input=stdin).stdout


def make_keys(folder):
    """A root, a code-signing certificate and a time-stamping certificate it issued."""
    path = lambda name: os.path.join(folder, name)
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", path("ca.key"), "-out", path("ca.crt"),
        "-days", "3650", "-subj", "/C=DE/O=Vantor Test/CN=Vantor Test Root")
    for name, serial, usage in (("signer", "0x1234abcd", "codeSigning"), ("tsa", "0x5678", "critical,timeStamping")):
        with open(path(name + ".ext"), "w") as extensions:
            extensions.write(f"extendedKeyUsage={usage}\n")
        run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", path(name + ".key"), "-out",
            path(name + ".csr"), "-subj", f"/C=DE/O=Vantor Test/CN=Vantor Test {name.upper()}")
        run("openssl", "x509", "-req", "-in", path(name + ".csr"), "-CA", path("ca.crt"), "-CAkey", path("ca.key"),
            "-set_serial", serial, "-days", "3650", "-out", path(name + ".crt"), "-extfile", path(name + ".ext"))
    with open(path("chain.pem"), "w") as chain:
        for name in ("signer.crt", "ca.crt"):
            with open(path(name)) as certificate:
                chain.write(certificate.read())
    with open(path("tsa-serial"), "w") as serial:
        serial.write("01\n")
    with open(path("tsa.cnf"), "w") as config:
        config.write(TSA_CONFIG.format(folder=folder))


class TimeStampHandler(http.server.BaseHTTPRequestHandler):
    """Answers RFC 3161 requests through `openssl ts -reply`, and the older form, whose request is
    the signature value in base64 inside a small structure, with a SignedData over that value made
    by `openssl cms -sign`, in base64."""
    folder = None

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        path = lambda name: os.path.join(self.folder, name)
        if self.headers.get("Content-Type") == "application/timestamp-query":
            with tempfile.NamedTemporaryFile(dir=self.folder) as query:
                query.write(body)
                query.flush()
                answer = run("openssl", "ts", "-reply", "-config", path("tsa.cnf"), "-queryfile", query.name)
            content_type = "application/timestamp-reply"
        else:
            # The request: SEQUENCE { type, SEQUENCE { contentType, [0] { OCTET STRING value } } }.
            request = base64.b64decode(body)
            parsed = run("openssl", "asn1parse", "-inform", "DER", stdin=request).decode()
            offset = [line for line in parsed.splitlines() if "OCTET STRING" in line][-1]
            header = int(offset.split(":")[0])
            length = int(offset.split("hl=")[1].split()[0]), int(offset.split("l=")[2].split()[0])
            value = request[header + length[0]:header + length[0] + length[1]]
            signed = run("openssl", "cms", "-sign", "-binary", "-nodetach", "-nosmimecap", "-md", "sha256",
                         "-signer", path("tsa.crt"), "-inkey", path("tsa.key"), "-certfile", path("ca.crt"),
                         "-outform", "DER", stdin=value)
            answer = base64.b64encode(signed)
            content_type = "application/octet-stream"
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)

    def log_message(self, *arguments):
        pass


def certificate_table(data):
    """The certificate table's file offset and size, from the data directories."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    magic = struct.unpack_from("<H", data, pe + 24)[0]
    directories = pe + 24 + (96 if magic == 0x10B else 112)
    return struct.unpack_from("<II", data, directories + 4 * 8)


def with_gap(data, gap=0x200):
    """A copy whose second section starts `gap` bytes later, the bytes between filled with 0xCC."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    count, optional_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
    table = pe + 24 + optional_size
    second = struct.unpack_from("<I", data, table + 40 + 20)[0]
    copy = bytearray(data[:second] + b"\xCC" * gap + data[second:])
    for index in range(1, count):
        field = table + 40 * index + 20
        struct.pack_into("<I", copy, field, struct.unpack_from("<I", copy, field)[0] + gap)
    return bytes(copy)


def flipped(data, offset):
    copy = bytearray(data)
    copy[offset] ^= 0xFF
    return bytes(copy)


def main():
    image, folder = sys.argv[1], os.path.abspath(sys.argv[2])
    os.makedirs(folder, exist_ok=True)
    path = lambda name: os.path.join(folder, name)
    make_keys(folder)
    TimeStampHandler.folder = folder
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), TimeStampHandler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{server.server_address[1]}/"

    def sign(source, target, *options):
        # osslsigncode refuses to write over an image of an earlier run.
        if os.path.exists(path(target)):
            os.remove(path(target))
        run("osslsigncode", "sign", "-certs", path("chain.pem"), "-key", path("signer.key"), *options,
            "-in", source, "-out", path(target))

    with open(image, "rb") as file:
        unsigned = file.read()
    with open(path("gaps.exe"), "wb") as file:
        file.write(with_gap(unsigned))
    with open(path("odd.exe"), "wb") as file:
        file.write(unsigned + b"\x01\x02\x03")
    sign(image, "sha1.exe", "-h", "sha1")
    sign(image, "sha256.exe", "-h", "sha256", "-n", "Vantor sample", "-i", "https://example.org/vantor")
    sign(image, "sha512.exe", "-h", "sha512")
    sign(path("sha1.exe"), "dual.exe", "-nest", "-h", "sha256")
    sign(image, "page-hashes.exe", "-h", "sha256", "-ph")
    sign(image, "rfc3161.exe", "-h", "sha256", "-ts", url)
    sign(image, "pkcs9.exe", "-h", "sha256", "-t", url)
    sign(path("gaps.exe"), "gaps-signed.exe", "-h", "sha256")
    sign(path("odd.exe"), "odd-signed.exe", "-h", "sha256")
    # 70 further certificates (small EC keys, quick to make): more than a signature's list shows.
    with open(path("many.pem"), "w") as many:
        for number in range(70):
            run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                "-keyout", path("many.key"), "-out", path("many.crt"), "-days", "3650", "-subj", f"/CN=Extra {number}")
            with open(path("many.crt")) as certificate:
                many.write(certificate.read())
    sign(image, "many-certificates.exe", "-h", "sha256", "-ac", path("many.pem"))
    server.shutdown()

    with open(path("sha256.exe"), "rb") as file:
        signed = file.read()
    table_offset, table_size = certificate_table(signed)
    # A byte of the first section's code; a byte near the end of the signature blob, inside the
    # signer's signature value, which ends it when no unsigned attribute follows.
    pe = struct.unpack_from("<I", signed, 0x3C)[0]
    first_section = struct.unpack_from("<I", signed, pe + 24 + struct.unpack_from("<H", signed, pe + 20)[0] + 20)[0]
    blob_end = table_offset + struct.unpack_from("<I", signed, table_offset)[0]
    tampered = {
        "tampered-section.exe": flipped(signed, first_section + 4),
        "tampered-signature.exe": flipped(signed, blob_end - 16),
        "appended.exe": signed + b"appended after signing\n",
    }
    with open(path("rfc3161.exe"), "rb") as file:
        stamped = file.read()
    stamped_table = certificate_table(stamped)[0]
    # The time-stamp token ends the blob; its own signature value ends the token.
    tampered["tampered-timestamp.exe"] = flipped(stamped, stamped_table + struct.unpack_from("<I", stamped, stamped_table)[0] - 16)
    for name, data in tampered.items():
        with open(path(name), "wb") as file:
            file.write(data)
    for name in ("ca.srl", "signer.csr", "tsa.csr", "many.key", "many.crt", "many.pem"):
        if os.path.exists(path(name)):
            os.remove(path(name))
    return 0


if __name__ == "__main__":
    sys.exit(main())
